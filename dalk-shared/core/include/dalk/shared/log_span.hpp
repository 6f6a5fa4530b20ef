#pragma once
// Events logged within a span: a named context (a widget task, for example)
// whose fields every line of it carries. The line shows the span before the
// target, as `name{field=value ...}: `.

#include <initializer_list>
#include <string_view>

#include "dalk/shared/log.hpp"

namespace dalk::log {

struct Span {
  std::string_view name;
  std::initializer_list<Field> fields;
};

void emit_in_span(const Span& span, Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {});

}  // namespace dalk::log
