// Small shared pieces: the localization copy, the task span's lines and the
// failure of a cycle that an exception ended.
#include "cycle_guard.hpp"
#include "dalk/widget_tasks/localization.hpp"
#include "dalk/widget_tasks/task_span.hpp"

#include <new>

#include "dalk/shared/log_span.hpp"

namespace dalk::widget_tasks {

// Without a localization section the result keeps the defaults of LocalSettings. With one, any
// time system other than Hour12 counts as 24-hour.
LocalSettings local_settings(const config::Config& config) {
  LocalSettings out;
  if (config.localization) {
    out.is_24_hour = config.localization->time_system != config::TimeFormat::Hour12;
    out.number_format = config.localization->number_format;
    out.date_format = config.localization->date_format;
  }
  return out;
}

// Builds the settings while the read guard is held, as local_settings reads the config by
// reference.
boost::asio::awaitable<LocalSettings> read_local_settings(const SharedConfig& config) {
  auto guard = co_await config->read();
  co_return local_settings(guard->config);
}

namespace {
// The three emit overloads end here, so their lines carry the same scene and widget ids. The list
// behind `fields` lives only until the calling statement ends, so it must not be kept.
void emit_in_task_span(const TaskSpan& span, log::Level level, std::string_view target, std::string_view message,
                       std::initializer_list<log::Field> fields) {
  log::emit_in_span(log::Span{span.name, {log::str("scene_id", span.scene_id), log::str("widget_id", span.widget_id)}},
                    level, target, message, fields);
}
}  // namespace

void TaskSpan::emit(log::Level level, std::string_view target, std::string_view message) const {
  emit_in_task_span(*this, level, target, message, {});
}

void TaskSpan::emit(log::Level level, std::string_view target, std::string_view message, log::Field field) const {
  emit_in_task_span(*this, level, target, message, {std::move(field)});
}

void TaskSpan::emit(log::Level level, std::string_view target, std::string_view message, log::Field first,
                    log::Field second) const {
  emit_in_task_span(*this, level, target, message, {std::move(first), std::move(second)});
}

// Rethrowing is how the type behind the pointer is found, so `escaped` must not be null. bad_alloc
// is caught before std::exception, its base, which would otherwise take it and report what()
// instead of the fixed text. The last handler covers thrown values that are not standard
// exceptions.
Error cycle_exception_error(const std::exception_ptr& escaped) {
  try {
    std::rethrow_exception(escaped);
  } catch (const std::bad_alloc&) {
    return Error("Failed to complete the cycle", Error("not enough memory"));
  } catch (const std::exception& e) {
    return Error("Failed to complete the cycle", Error(e.what()));
  } catch (...) {
    return Error("Failed to complete the cycle", Error("unknown exception"));
  }
}

}  // namespace dalk::widget_tasks
