// Calls on one session of Node's own http2 client, one after the other, as
// Node-based gRPC and gRPC-Web clients make them: each body handed over in
// one write. Prints one JSON line: what each call got.
//
//   node node_h2_calls.js SOURCE CALLS_JSON
//
// CALLS_JSON is a list of {"path", "size" (the message's length), "web"
// (gRPC-Web instead of gRPC)}. Each call has its own bound, so a call the
// daemon never ends shows as "timeout".
"use strict";
const http2 = require("http2");
const net = require("net");

const BOUND_MS = 20000;
const [source, callsJson] = process.argv.slice(2);
const calls = JSON.parse(callsJson);

function frame(size) {
  const body = Buffer.alloc(5 + size);
  body.writeUInt32BE(size, 1);
  return body;
}

function call(session, { path, size, web }) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const seen = { path, size, web: !!web };
    const done = (how) => {
      if (seen.ended) return;
      seen.ended = how;
      seen.seconds = Number(process.hrtime.bigint() - started) / 1e9;
      resolve(seen);
    };
    let req;
    try {
      req = session.request({
        ":method": "POST",
        ":path": path,
        "content-type": web ? "application/grpc-web+proto" : "application/grpc",
        te: "trailers",
      });
    } catch (e) {
      seen.error = e.code || String(e);
      return done("error");
    }
    const status = (fields) => {
      if (fields["grpc-status"] !== undefined) seen.grpc_status = String(fields["grpc-status"]);
    };
    req.on("response", (headers) => {
      seen.http = headers[":status"];
      status(headers);
    });
    req.on("trailers", status);
    const chunks = [];
    req.on("data", (d) => chunks.push(d));
    req.on("error", (e) => {
      seen.error = e.code || String(e);
    });
    req.on("close", () => {
      seen.rst_code = req.rstCode;
      // gRPC-Web carries its status in a trailer frame of the body.
      if (web && seen.grpc_status === undefined) {
        const m = /grpc-status: *(\d+)/.exec(Buffer.concat(chunks).toString("latin1"));
        if (m) seen.grpc_status = m[1];
      }
      done("closed");
    });
    req.setTimeout(BOUND_MS, () => {
      done("timeout");
      req.close(http2.constants.NGHTTP2_CANCEL);
    });
    req.end(frame(size));
  });
}

async function main() {
  const session = http2.connect("http://127.0.0.1", {
    createConnection: () => net.connect({ host: "127.0.0.1", port: 80, localAddress: source }),
  });
  session.on("error", () => {});
  const results = [];
  for (const c of calls) results.push(await call(session, c));
  session.close();
  process.stdout.write(JSON.stringify(results) + "\n");
  setTimeout(() => process.exit(0), 1000).unref();
}

main();
