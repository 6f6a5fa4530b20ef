// A grpc++ server answering the same GetMetadata, as the reference.
// usage: dalk_grpc_bench_reference PORT
#include "web/metadata.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <csignal>
#include <string>

namespace api = orvane::dalk::web;

// Answers inside the callback itself: the reply is filled in and the reactor finished before it is
// returned.
class Metadata final : public api::MetadataService::CallbackService {
  grpc::ServerUnaryReactor* GetMetadata(grpc::CallbackServerContext* context, const api::GetMetadataRequest*,
                                        api::Metadata* reply) override {
    reply->set_version("1.4.2");
    // The default reactor belongs to the context, so it is not deleted here.
    auto* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Metadata service;
  grpc::ServerBuilder builder;
  // The builder keeps only the pointer; `service` is declared before `server` and so is destroyed
  // after it.
  builder.AddListeningPort(std::string("127.0.0.1:") + argv[1], grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int signal = 0;
  sigwait(&set, &signal);
  // Without a deadline this waits for calls still in progress.
  server->Shutdown();
}
