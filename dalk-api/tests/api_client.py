"""A real gRPC client for the API side's end-to-end tests: python3-grpcio
over h2c, raw bytes in and out (no schema needed).

usage: api_client.py PORT COMMAND ARGS...
  call PATH HEX_REQUEST [COOKIE [DEADLINE_S]]   one unary call
  stream PATH HEX_REQUEST COOKIE N   reads N items of a server stream, then cancels
  reflect                            lists the services through reflection
Prints one "key=value" line per result.
"""
import sys

import grpc

port, command, args = sys.argv[1], sys.argv[2], sys.argv[3:]
channel = grpc.insecure_channel(f"127.0.0.1:{port}")
grpc.channel_ready_future(channel).result(timeout=10)


def identity(data):
    return data


def metadata(cookie):
    return [("cookie", cookie)] if cookie else []


def show_headers(headers):
    for key, value in headers or ():
        if key == "set-cookie":
            print(f"set-cookie={value}")


if command == "call":
    path, body = args[0], bytes.fromhex(args[1])
    cookie = args[2] if len(args) > 2 else ""
    deadline = float(args[3]) if len(args) > 3 else 20
    call = channel.unary_unary(path, request_serializer=identity, response_deserializer=identity)
    try:
        reply, state = call.with_call(body, metadata=metadata(cookie), timeout=deadline)
        print("code=0")
        show_headers(state.initial_metadata())
        print(f"reply={reply.hex()}")
    except grpc.RpcError as e:
        print(f"code={e.code().value[0]}")
        print(f"message={e.details()}")
        show_headers(e.initial_metadata())
        show_headers(e.trailing_metadata())

elif command == "stream":
    path, body, cookie, wanted = args[0], bytes.fromhex(args[1]), args[2], int(args[3])
    call = channel.unary_stream(path, request_serializer=identity, response_deserializer=identity)
    stream = call(body, metadata=metadata(cookie), timeout=30)
    seen = 0
    for item in stream:
        seen += 1
        print(f"item={item.hex()}")
        if seen == wanted:
            stream.cancel()
            break
    print(f"received={seen}")

elif command == "reflect":
    call = channel.stream_stream("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                                 request_serializer=identity, response_deserializer=identity)
    # ServerReflectionRequest { list_services: "" }
    replies = list(call(iter([b"\x3a\x00"]), timeout=20))
    print(f"replies={len(replies)}")
    for name in (b"orvane.dalk.web.SystemService", b"grpc.reflection.v1alpha.ServerReflection"):
        print(f"has {name.decode()}={name in replies[0]}")

else:
    sys.exit(f"unknown command {command}")
