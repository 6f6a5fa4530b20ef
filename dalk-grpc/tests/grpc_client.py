"""A real gRPC client for the loopback tests: python3-grpcio over h2c.

usage: grpc_client.py PORT SCHEMA_SET COMMAND [ARGS]
SCHEMA_SET is a FileDescriptorSet holding the API and reflection schemas.
Prints one result line per check; exits non-zero on an unexpected failure.
"""
import queue
import sys

import grpc
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

port, schema_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
args = sys.argv[4:]

schema = descriptor_pb2.FileDescriptorSet.FromString(open(schema_path, "rb").read())
pool = descriptor_pool.DescriptorPool()
for f in schema.file:
    pool.Add(f)
factory = message_factory.MessageFactory(pool)


def message(name):
    return factory.GetPrototype(pool.FindMessageTypeByName(name))


channel = grpc.insecure_channel(f"127.0.0.1:{port}")
grpc.channel_ready_future(channel).result(timeout=10)


def identity(data):
    return data


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def sized_message(size):
    """One unknown length-delimited field filling exactly `size` bytes."""
    if size == 0:
        return b""
    for header in range(2, 7):
        encoded = varint(size - header)
        if 1 + len(encoded) == header:
            return b"\x3a" + encoded + b"x" * (size - header)
    raise ValueError(size)


if command == "metadata":
    Request, Reply = message("orvane.dalk.web.GetMetadataRequest"), message("orvane.dalk.web.Metadata")
    call = channel.unary_unary("/orvane.dalk.web.MetadataService/GetMetadata",
                               request_serializer=Request.SerializeToString,
                               response_deserializer=Reply.FromString)
    reply = call(Request(), timeout=10)
    print(f"version={reply.version}")

elif command == "raw":
    # raw PATH SIZE: sends a message of SIZE bytes (one unknown field) and
    # prints the status code and message.
    path, size = args[0], int(args[1])
    body = sized_message(size)
    call = channel.unary_unary(path, request_serializer=identity, response_deserializer=identity)
    try:
        call(body, timeout=20)
        print("code=0")
    except grpc.RpcError as e:
        print(f"code={e.code().value[0]}")
        print(f"message={e.details()}")

elif command == "stream":
    # stream N: reads N items of DownloadFirmware, then cancels the call.
    wanted = int(args[0])
    Request = message("orvane.dalk.web.DownloadFirmwareRequest")
    Reply = message("orvane.dalk.web.DownloadFirmwareResponse")
    call = channel.unary_stream("/orvane.dalk.web.UpgradeService/DownloadFirmware",
                                request_serializer=Request.SerializeToString,
                                response_deserializer=Reply.FromString)
    stream = call(Request(hash="abc"), timeout=20)
    seen = 0
    for item in stream:
        seen += 1
        print(f"tick={item.download_progress.downloaded_mb:g}")
        if seen == wanted:
            stream.cancel()
            break
    print(f"received={seen}")

elif command == "reflect":
    # reflect FILE SYMBOL: lists services, fetches a file by name and the file
    # holding a symbol, and prints the leading comments of the first.
    Request = message("grpc.reflection.v1alpha.ServerReflectionRequest")
    Reply = message("grpc.reflection.v1alpha.ServerReflectionResponse")
    call = channel.stream_stream("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                                 request_serializer=Request.SerializeToString,
                                 response_deserializer=Reply.FromString)
    requests = [Request(list_services=""), Request(file_by_filename=args[0]),
                Request(file_containing_symbol=args[1]), Request(file_by_filename="no/such.proto")]
    # One request at a time, each sent only after the previous answer came
    # back: a server that answered only at the end of the request stream
    # would never get past the first.
    pending = queue.Queue()

    def outgoing():
        while (item := pending.get()) is not None:
            yield item

    stream = call(outgoing(), timeout=20)
    replies = []
    for request in requests:
        pending.put(request)
        replies.append(next(stream))
    pending.put(None)
    if list(stream):
        sys.exit("unexpected extra replies")
    for service in replies[0].list_services_response.service:
        print(f"service={service.name}")
    files = [descriptor_pb2.FileDescriptorProto.FromString(raw)
             for raw in replies[1].file_descriptor_response.file_descriptor_proto]
    print("files=" + ",".join(f.name for f in files))
    for location in files[0].source_code_info.location:
        if location.leading_comments:
            print("comment=" + location.leading_comments.replace("\n", "|"))
    holder = descriptor_pb2.FileDescriptorProto.FromString(
        replies[2].file_descriptor_response.file_descriptor_proto[0])
    print(f"symbol_file={holder.name}")
    print(f"missing={replies[3].error_response.error_code}")

else:
    sys.exit(f"unknown command {command}")
