#pragma once
// The log context of one widget task: every line it logs names the task's
// kind and carries its scene and widget ids, whatever the log target.

#include <string>
#include <string_view>

#include "dalk/shared/log.hpp"

namespace dalk::widget_tasks {

struct TaskSpan {
  std::string_view name;  // the widget kind: "clock", "ticker_btc", ...
  std::string scene_id;
  std::string widget_id;

  void emit(log::Level level, std::string_view target, std::string_view message) const;
  void emit(log::Level level, std::string_view target, std::string_view message, log::Field field) const;
  void emit(log::Level level, std::string_view target, std::string_view message, log::Field first,
            log::Field second) const;
};

}  // namespace dalk::widget_tasks
