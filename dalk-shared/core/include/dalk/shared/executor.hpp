#pragma once
// Seeing through a task's strand to the runtime's executor.

#include <boost/asio/any_io_executor.hpp>

namespace dalk {

// The runtime's executor under a task's strand: what is bound to it may run
// on any worker, in parallel with the task (a listener's accepts, say).
boost::asio::any_io_executor unstranded(const boost::asio::any_io_executor& ex);

}  // namespace dalk
