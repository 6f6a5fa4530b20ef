#pragma once
// Drives one HTTP connection object of the web front with the fuzzer's
// bytes: they arrive over a socket pair as a client would send them, then
// the client's side is shut for writing; the replies are read and dropped
// until the server closes. Requests go through the web front's path
// normalisation to a handler that reads the body and echoes it back.

#include <string_view>

namespace dalk::fuzz {

enum class HttpProtocol { Http1, Http2 };

// `preread`: bytes the listener has already read while telling the protocols
// apart; `rest` follows over the socket.
void drive_connection(HttpProtocol protocol, std::string_view preread, std::string_view rest);

}  // namespace dalk::fuzz
