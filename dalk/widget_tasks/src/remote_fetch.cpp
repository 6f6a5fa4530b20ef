// Picture fetch and decoding for the remote tasks. The format comes from the
// body's signature and only raster formats are read: their headers give the
// picture's size before any work, where a vector picture costs what its
// drawing holds whatever size it claims. Decoding uses Qt's image readers on
// the decoders' own threads within a budget, never on the runtime's workers
// nor on the UI thread.
#include "dalk/widget_tasks/remote_fetch.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "budgeted_device.hpp"
#include "dalk/shared/runtime.hpp"
#include "first_frame.hpp"
#include "icon_size.hpp"
#include "picture_structure.hpp"

namespace dalk::widget_tasks {

using std::chrono::milliseconds;

ErrorBackoff::ErrorBackoff(milliseconds maximum, milliseconds minimum)
    : minimum_(minimum), maximum_(maximum) {}

milliseconds ErrorBackoff::next_delay() {
  milliseconds next = minimum_;
  if (current_) {
    next = *current_;
    if (next < maximum_) {
      const float seconds = static_cast<float>(next.count()) / 1000.0F * 2.0F;
      const double ms = static_cast<double>(seconds) * 1000.0;
      next = ms >= static_cast<double>(std::numeric_limits<milliseconds::rep>::max())
                 ? milliseconds::max()
                 : milliseconds(static_cast<milliseconds::rep>(std::llround(ms)));
    }
    if (next > maximum_) next = maximum_;
  }
  current_ = next;
  return next;
}

std::string ErrorBackoff::describe() const {
  return fmt::format(
      "ErrorBackoff {{ min_delay: {}ms, max_delay: {}ms, factor: 2.0, max_retries: None }}",
      minimum_.count(), maximum_.count());
}

http::Limits remote_client_limits() {
  http::Limits limits;
  limits.total_timeout = PictureBodyBudget::kLongestBodyTime;
  // Above the largest picture_body_limit: each body is bounded by its slot.
  limits.max_body_bytes = 32 * 1024 * 1024;
  return limits;
}

namespace {

// The reader for the raster format whose signature `body` starts with, or
// none: only these decoders are ever handed a picture from outside.
std::optional<QByteArray> raster_format(std::string_view body) {
  const auto starts = [body](std::string_view signature) { return body.starts_with(signature); };
  if (starts("\x89PNG\r\n\x1a\n")) return QByteArray("png");
  if (starts("\xFF\xD8\xFF")) return QByteArray("jpeg");
  if (starts("GIF87a") || starts("GIF89a")) return QByteArray("gif");
  if (starts("RIFF") && body.size() >= 12 && body.substr(8, 4) == "WEBP") return QByteArray("webp");
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return QByteArray("tiff");
  if (starts("BM")) return QByteArray("bmp");
  if (starts(std::string_view("\0\0\1\0", 4))) return QByteArray("ico");
  if (body.size() >= 2 && body[0] == 'P') {
    switch (body[1]) {
      case '1':
      case '4':
        return QByteArray("pbm");
      case '2':
      case '5':
        return QByteArray("pgm");
      case '3':
      case '6':
        return QByteArray("ppm");
      default:
        break;
    }
  }
  return std::nullopt;
}

// The most leading bytes raster_format looks at.
constexpr std::size_t kSignatureBytes = 12;
constexpr std::string_view kNoListedFormat = "not a PNG, JPEG, GIF, WebP, TIFF, BMP, ICO or PNM picture";

// The first bytes of a body are walked once this many have come, and again
// each time what has come doubles: a body whose container already shows a
// refusal is dropped there, and the walks together read it about twice.
constexpr std::size_t kFirstWalkBytes = 16 * 1024;

// Twice the slot's size each way: what a service rendering for a denser
// screen may send. Anything larger is refused from its header.
constexpr std::uint64_t kSlotAreaFactor = 4;

// The most pixels a picture for `slot` may have under `check`.
std::uint64_t most_pixels(PictureSize slot, SizeCheck check) {
  return std::uint64_t{slot.width} * slot.height * (check == SizeCheck::FitSlot ? kSlotAreaFactor : 1);
}

// A body's bound, from the most pixels its slot takes. Stored without any
// compression a picture the decoders show takes at most 4 bytes a pixel
// (RGBA in BMP, TIFF or PNG's stored blocks) and 6 in 16-bit-a-channel
// PNM; a JPEG of noise at the highest quality takes about as much as its
// raw pixels. Eight bytes a pixel leave room beyond each; an animation,
// of which only the first frame is shown, is read up to that frame's end,
// so the bound is what that frame takes and its others cost nothing.
constexpr std::uint64_t kBodyBytesPerPixel = 8;
// Around its pixels a camera's or phone's picture carries Exif (with its
// thumbnail, at most 64 KiB), XMP, a colour profile and MPF's index, of
// which the structure walk lets 256 KiB through, and after the picture's
// end what the decoders never read (MPF's preview or gain map, a maker's
// trailer): a fixed part, as none of it grows with the slot.
constexpr std::uint64_t kBodyMetadataAllowance = 1024 * 1024;
// How long a fetch waits for its first share when the client sets no time
// for a whole request.
constexpr std::chrono::milliseconds kLongestShareWait{PictureBodyBudget::kLongestBodyTime};

constexpr std::string_view kTakenBack =
    "the body arrived too slowly to keep its room among the pictures being fetched";

std::string no_room_for(std::size_t bytes) {
  return fmt::format("no room for a body of up to {} bytes among the pictures being fetched", bytes);
}

// A picture body as it arrives, judged on the transfer's thread.
struct ArrivingPicture {
  ArrivingPicture(std::size_t most, PictureBodyBudget::Share share, std::string failed_fetch)
      : body(most + FirstFrame::kLongestClosing, std::move(share)),
        context(std::move(failed_fetch)) {}

  // Whether the transfer goes on after `chunk`, or the body is whole.
  http::Taken take(std::string_view chunk) {
    const bool recognised_before = !format.empty();
    if (!recognised_before && !recognise(chunk)) return http::Taken::Refused;
    if (first_frame) {
      if (const auto end = first_frame->follow(body.bytes(), chunk)) {
        // What the decoder reads of it, and the picture's own end after it.
        const std::size_t held = body.size();
        body.cut_to(*end);
        const std::string_view closing = first_frame->closing();
        if (!hold(chunk.substr(0, *end > held ? *end - held : 0)) || !hold(closing))
          return http::Taken::Refused;
        return http::Taken::Enough;
      }
    }
    if (!hold(chunk)) return http::Taken::Refused;
    if (format.empty()) return http::Taken::More;
    const std::string_view so_far = body.bytes();
    if (so_far.size() >= next_walk) {
      next_walk = so_far.size() * 2;
      if (auto sound = check_picture_start(so_far, format); !sound) {
        refuse(std::move(sound.error()));
        return http::Taken::Refused;
      }
    }
    // A picture whose body is the picture is read to its end: a length
    // announced past its bound refuses it now.
    if (!recognised_before && !first_frame) return http::Taken::ToTheEnd;
    return http::Taken::More;
  }

  // The format once the signature's bytes have come, with `chunk` after
  // those held; false when the body is refused for it.
  bool recognise(std::string_view chunk) {
    const std::string_view held = body.bytes();
    if (held.size() + chunk.size() < kSignatureBytes) return true;
    const std::string first =
        std::string(held) + std::string(chunk.substr(0, kSignatureBytes - held.size()));
    const auto readable = raster_format(first);
    if (!readable)
      return refuse(Error(std::string(kNoListedFormat)).wrap("Failed to initialize image decoder"));
    format = readable->toStdString();
    first_frame = FirstFrame::of(format);
    return true;
  }

  // Whether `bytes` are held; the body is refused when they cannot be.
  bool hold(std::string_view bytes) {
    switch (body.append(bytes)) {
      case PictureBody::Appended::Held:
        return true;
      case PictureBody::Appended::PastRoom:
        return refuse(Error("no memory for the body").wrap("Failed to read bytes from the response"));
      case PictureBody::Appended::NoShare:
        // The body that needs more than the budget has free, with no
        // slower body to take back for it (or whose room did not come free
        // in time), is the one refused, and what it held goes back to the
        // others. Waiting on for room would hold its share while each body
        // waits for the others' (for as long as a request may last): a
        // source that sends more than the pictures being fetched leave room
        // for fails its own cycle, not theirs.
        return refuse(Error(no_room_for(body.share_for(bytes.size()))).wrap(context));
    }
    return false;
  }

  // Ends the transfer with `why`; the body and its share go back at once,
  // before the transfer has wound down.
  bool refuse(Error why) {
    refusal = std::move(why);
    body = PictureBody();
    return false;
  }

  PictureBody body;
  std::string context;
  std::string format;
  std::optional<FirstFrame> first_frame;
  std::size_t next_walk = kFirstWalkBytes;
  std::optional<Error> refusal;
};

}  // namespace

std::size_t picture_body_limit(PictureSize slot, SizeCheck check) {
  return static_cast<std::size_t>(most_pixels(slot, check) * kBodyBytesPerPixel + kBodyMetadataAllowance);
}

boost::asio::awaitable<Result<PictureBody>> fetch_picture(const http::Client& client, std::string url,
                                                          std::string context, PictureSize slot, SizeCheck check,
                                                          std::shared_ptr<PictureBodyBudget> budget) {
  http::Limits limits = client.limits();
  limits.max_body_bytes = std::min<std::uint64_t>(limits.max_body_bytes, picture_body_limit(slot, check));
  const auto most = static_cast<std::size_t>(limits.max_body_bytes);
  // A first share before its first byte, which then grows as bytes arrive:
  // the bodies in flight together never hold more than the budget, however
  // many widgets fetch. Not the length a server announces: announcing the
  // bound and then sending slowly would hold it all for the whole request.
  const std::size_t first = std::min(most, PictureBodyBudget::kFirstShare);
  auto share = co_await budget->take(first, limits.total_timeout.value_or(kLongestShareWait));
  if (!share) co_return fail(std::move(context), Error(no_room_for(first)));
  // The budget may take the share back for a body that waits, when this
  // one gives least: its transfer stops there, stalled or not.
  auto taken_back = share->taken_back();
  // The one copy of the body, in a block as large as its bound (and the
  // end of a picture cut after its first frame).
  auto arriving = std::make_shared<ArrivingPicture>(most, std::move(*share), context);
  // Judged by its first bytes as they arrive: a body that no listed decoder
  // reads, or whose container the decoding would refuse, is dropped there,
  // however much more of it the server would send.
  // An animation is read up to the end of its first frame, the one shown:
  // the bound is then what that frame took.
  http::PartSink sink = [arriving](std::span<const std::uint8_t> chunk) {
    return arriving->take(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
  };
  http::StatusCheck wants_body = [](long status) { return status < 400 || status > 599; };
  http::Request request(std::move(url));
  request.limits = limits;
  auto transfer = client.stream_until(std::move(request), std::move(sink), std::move(wants_body));
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(transfer) || std::move(taken_back));
  if (outcome.index() == 1) co_return fail(std::move(context), Error(std::string(kTakenBack)));
  auto status = std::move(std::get<0>(outcome));
  if (arriving->refusal) co_return tl::unexpected(std::move(*arriving->refusal));
  if (!status && http::is_body_failure(status.error())) {
    co_return fail("Failed to read bytes from the response", std::move(status.error()));
  }
  if (!status) co_return fail(std::move(context), std::move(status.error()));
  if (*status >= 400 && *status <= 599) {
    co_return fail("Server returned an error", Error(fmt::format("HTTP status {}", *status)));
  }
  arriving->body.close();
  co_return std::move(arriving->body);
}

namespace {

constexpr int kBandRows = 64;

// A decode's CPU budget: a fixed part and a part per million pixels of the
// largest picture the slot takes. A real picture of a full slot decodes in
// tens of milliseconds here and well under a second on the device; what
// takes longer holds work no picture of its size needs (scans, frames).
constexpr std::chrono::milliseconds kBudgetBase{500};
constexpr std::chrono::milliseconds kBudgetPerMegapixel{1000};
// Time on the clock: room for a device whose other work keeps the
// decoders (which give way to it) from the CPU.
constexpr int kWallPerCpu = 10;

const char* format_name(QImage::Format format) {
  switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return "L1";
    case QImage::Format_Grayscale8:
      return "L8";
    case QImage::Format_Grayscale16:
      return "L16";
    case QImage::Format_RGBX64:
    case QImage::Format_RGB30:
    case QImage::Format_BGR30:
      return "Rgb16";
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_A2BGR30_Premultiplied:
      return "Rgba16";
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBX32FPx4:
      return "Rgb32F";
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
      return "Rgba32F";
    default:
      return "Unknown";
  }
}

// The layout the picture arrives in, or none for one the display cannot
// take. Indexed pictures expand to RGB, or RGBA where they carry alpha;
// GIF pictures are RGBA.
std::optional<display::PixelLayout> layout_of(QImage::Format format, const QByteArray& kind) {
  if (kind == "gif") return display::PixelLayout::Rgba8;
  switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
    case QImage::Format_RGB666:
    case QImage::Format_RGB444:
      return display::PixelLayout::Rgb8;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
      return display::PixelLayout::Rgba8;
    case QImage::Format_Indexed8:
      return std::nullopt;  // decided after reading, by its palette's alpha
    default:
      return std::nullopt;
  }
}

// The picture of `format` in `body`, read through `device`.
Result<display::RemotePicture> read_picture(QIODevice& device, const QByteArray& format, std::string_view body,
                                            PictureSize slot, SizeCheck check, PictureSize* actual) {
  // The recognised format's own reader and no other: Qt would otherwise try
  // every installed plugin on a body its reader refuses.
  QImageReader reader(&device, format);
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(false);
  // Asked before the size: the ICO reader leaves the buffer past its
  // directory once it has told the size, and then no longer recognises it.
  const bool readable = reader.canRead();
  QSize size = reader.size();
  const bool icon = format == "ico";
  if (icon && readable) {
    const std::optional<PictureSize> inner = icon_picture_size(body);
    if (!inner)
      return fail("Failed to initialize image decoder",
                  Error("the icon's picture lies outside the file"));
    size = QSize(
        static_cast<int>(std::min<std::uint32_t>(inner->width, std::numeric_limits<int>::max())),
        static_cast<int>(std::min<std::uint32_t>(inner->height, std::numeric_limits<int>::max())));
  }
  if (!readable || !size.isValid() || size.isEmpty()) {
    return fail("Failed to initialize image decoder", Error(reader.errorString().toStdString()));
  }
  const PictureSize picture{static_cast<std::uint32_t>(size.width()),
                            static_cast<std::uint32_t>(size.height())};
  if (actual != nullptr) *actual = picture;
  if (check == SizeCheck::Exact && (slot.width != picture.width || slot.height != picture.height)) {
    return fail("Unexpected image dimensions");
  }
  const std::uint64_t slot_area = std::uint64_t{slot.width} * slot.height;
  if (check == SizeCheck::FitSlot && std::uint64_t{picture.width} * picture.height > kSlotAreaFactor * slot_area) {
    return fail("Unexpected image dimensions",
                Error(fmt::format("a {}x{} picture is far larger than the widget's {}x{} pixels", picture.width,
                                  picture.height, slot.width, slot.height)));
  }

  // An icon's directory announces a bit depth its picture need not have:
  // its layout is judged from the decoded picture.
  const QImage::Format announced = icon ? QImage::Format_Invalid : reader.imageFormat();
  const QByteArray kind = reader.format();
  auto layout = layout_of(announced, kind);
  // Some readers (WebP) cannot tell the layout before decoding: theirs is
  // judged from the decoded picture, which the size check has bounded.
  const bool judged_after_reading = announced == QImage::Format_Indexed8 || announced == QImage::Format_Invalid;
  if (!layout && !judged_after_reading) {
    return fail(std::string("Unexpected color type: ") + format_name(announced));
  }

  // A side longer than the slot's is shrunk while decoding (where the
  // format allows it) or right after, never kept at full size.
  const QSize target(static_cast<int>(std::min(picture.width, slot.width)),
                     static_cast<int>(std::min(picture.height, slot.height)));
  if (target != size) reader.setScaledSize(target);
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return fail("Failed to decode image", Error(reader.errorString().toStdString()));
  }
  if (image.size() != target) {
    return fail("Failed to decode image", Error("the decoded picture differs from its header"));
  }
  if (!layout && announced == QImage::Format_Invalid) {
    layout = layout_of(image.format(), kind);
    if (!layout && image.format() != QImage::Format_Indexed8) {
      return fail(std::string("Unexpected color type: ") + format_name(image.format()));
    }
  }
  if (!layout) {
    layout = image.hasAlphaChannel() ? display::PixelLayout::Rgba8 : display::PixelLayout::Rgb8;
  }
  const bool rgba = *layout == display::PixelLayout::Rgba8;
  const QImage::Format final_format = rgba ? QImage::Format_RGBA8888 : QImage::Format_RGB888;

  // Converted a band of rows at a time into the shown buffer, so no second
  // full-size copy is made beside the decoded picture.
  const int width = target.width();
  const int height = target.height();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * (rgba ? 4U : 3U);
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(row_bytes * static_cast<std::size_t>(height));
  for (int top = 0; top < height; top += kBandRows) {
    const int rows = std::min(kBandRows, height - top);
    const QImage band = image.copy(0, top, width, rows).convertToFormat(final_format);
    if (band.isNull()) return fail("Failed to decode image", Error("cannot convert the picture"));
    for (int y = 0; y < rows; ++y) {
      std::memcpy(pixels->data() + row_bytes * static_cast<std::size_t>(top + y), band.constScanLine(y), row_bytes);
    }
  }
  display::RemotePicture out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.layout = *layout;
  out.pixels = std::move(pixels);
  return out;
}

}  // namespace

DecodeBudget decode_budget(PictureSize slot, SizeCheck check) {
  DecodeBudget budget;
  budget.cpu = kBudgetBase + kBudgetPerMegapixel * static_cast<std::int64_t>(most_pixels(slot, check)) / 1'000'000;
  budget.wall = budget.cpu * kWallPerCpu;
  return budget;
}

Result<display::RemotePicture> decode_picture(std::string_view body, PictureSize slot, SizeCheck check,
                                              PictureSize* actual, std::optional<DecodeBudget> budget) {
  const std::optional<QByteArray> format = raster_format(body);
  if (!format) {
    return fail("Failed to initialize image decoder", Error(std::string(kNoListedFormat)));
  }
  if (auto sound = check_picture_structure(body, std::string_view(format->constData(), format->size())); !sound)
    return tl::unexpected(std::move(sound.error()));

  BudgetedDevice device(body, budget ? *budget : decode_budget(slot, check));
  auto picture = read_picture(device, *format, body, slot, check, actual);
  // Whatever a decoder made of a body it could not read to its end is no picture.
  if (device.spent()) return fail("Failed to decode image", Error(device.errorString().toStdString()));
  return picture;
}

namespace {

// At most this many pictures decode at once, each on a thread of its own.
constexpr unsigned kDecoderThreads = 2;

DedicatedThreads& picture_decoders() {
  // Never destroyed: a decode may still run while the process ends.
  static auto* decoders = new DedicatedThreads("dalk-decode", kDecoderThreads);
  return *decoders;
}

}  // namespace

boost::asio::awaitable<Result<display::RemotePicture>> decode_picture_apart(PictureBody body, PictureSize slot,
                                                                            SizeCheck check, PictureSize* actual) {
  struct Job {
    PictureBody body;
    PictureSize actual;
    std::atomic<bool> stop{false};
  };
  auto job = std::make_shared<Job>();
  job->body = std::move(body);
  auto decode = [job, slot, check] {
    DecodeBudget budget = decode_budget(slot, check);
    budget.stop = &job->stop;
    auto picture = decode_picture(job->body.bytes(), slot, check, &job->actual, budget);
    // Given back as soon as it is read, whoever still holds the job.
    job->body = PictureBody();
    return picture;
  };
  std::function<void()> give_up = [job] { job->stop.store(true); };
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (picture_decoders().run(std::move(decode)) || call_on_cancel(std::move(give_up)));
  if (actual != nullptr) *actual = job->actual;
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return fail("Failed to decode image", Error("cancelled"));
}

}  // namespace dalk::widget_tasks
