// The device's set-up API over gRPC-Web, with the few protobuf messages the
// set-up pages need written and read by hand.
const service = "/orvane.dalk.web.InitialSetupService/";

function varint(n) {
  const out = [];
  while (n > 127) { out.push((n & 127) | 128); n >>>= 7; }
  out.push(n);
  return out;
}

function varintField(number, value) {
  return [number << 3, ...varint(value)];
}

function stringField(number, text) {
  const bytes = new TextEncoder().encode(text);
  return [(number << 3) | 2, ...varint(bytes.length), ...bytes];
}

function readVarint(bytes, at) {
  let value = 0, shift = 0, b;
  do { b = bytes[at++]; value += (b & 127) * 2 ** shift; shift += 7; } while (b & 128);
  return [value, at];
}

// Each field of a message as [number, value]: a number for varints, the
// bytes for length-delimited fields.
function fields(bytes) {
  const out = [];
  for (let at = 0; at < bytes.length;) {
    let key, value;
    [key, at] = readVarint(bytes, at);
    if ((key & 7) === 0) {
      [value, at] = readVarint(bytes, at);
    } else if ((key & 7) === 2) {
      let size;
      [size, at] = readVarint(bytes, at);
      value = bytes.subarray(at, at + size);
      at += size;
    } else {
      break;
    }
    out.push([key >>> 3, value]);
  }
  return out;
}

function text(bytes) {
  return new TextDecoder().decode(bytes);
}

// The reply message of METHOD, or an Error with the device's own text.
async function call(method, message) {
  const body = new Uint8Array(5 + message.length);
  new DataView(body.buffer).setUint32(1, message.length);
  body.set(message, 5);
  const reply = await fetch(service + method, {
    method: "POST", body,
    headers: {"content-type": "application/grpc-web+proto", "x-grpc-web": "1"}});
  const bytes = new Uint8Array(await reply.arrayBuffer());
  let status = reply.headers.get("grpc-status");
  let messageText = reply.headers.get("grpc-message") || "";
  let answer = new Uint8Array(0);
  for (let at = 0; at + 5 <= bytes.length;) {
    const size = new DataView(bytes.buffer, at + 1, 4).getUint32(0);
    const part = bytes.subarray(at + 5, at + 5 + size);
    if (bytes[at] & 128) {
      for (const line of text(part).split("\r\n")) {
        const [name, ...rest] = line.split(":");
        if (name.trim().toLowerCase() === "grpc-status") status = rest.join(":").trim();
        if (name.trim().toLowerCase() === "grpc-message") messageText = rest.join(":").trim();
      }
    } else {
      answer = part;
    }
    at += 5 + size;
  }
  if (!reply.ok || status !== "0") {
    throw new Error(decodeURIComponent(messageText) ||
      "The device answered with an error (" + (status || reply.status) + ")");
  }
  return answer;
}

const $ = (id) => document.getElementById(id);
