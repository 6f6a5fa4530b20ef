#pragma once
// One line per UI property or callback of a global: the Q_PROPERTY that QML
// binds to, a typed getter get_<name>, a setter set_<name> that notifies only
// on a change, and for callbacks on_<name> / invoke_<name>.

#include <QImage>
#include <QObject>

#include <functional>
#include <utility>

namespace dalk::display::ui {
// Images compare by identity: comparing pixels on every write would cost
// more than the redraw it saves.
template <typename T>
bool same_value(const T& a, const T& b) { return a == b; }
inline bool same_value(const QImage& a, const QImage& b) { return a.cacheKey() == b.cacheKey(); }
}  // namespace dalk::display::ui

// A property with a declared default.
#define DALK_UI_PROPERTY(Type, name, ...)                                                  \
  Q_PROPERTY(Type name READ get_##name WRITE set_##name NOTIFY name##_changed)             \
 public:                                                                                   \
  Type get_##name() const { return name##_; }                                              \
  void set_##name(Type value) {                                                            \
    if (::dalk::display::ui::same_value(name##_, value)) return;                           \
    name##_ = std::move(value);                                                            \
    Q_EMIT name##_changed();                                                               \
  }                                                                                        \
  Q_SIGNAL void name##_changed();                                                          \
                                                                                           \
 private:                                                                                  \
  Type name##_{__VA_ARGS__};

// A callback without arguments or result; QML calls name(), code installs a
// handler with on_<name> (replacing the previous one) and calls invoke_<name>.
// Without a handler the call does nothing.
#define DALK_UI_CALLBACK(name)                                             \
 public:                                                                   \
  void on_##name(std::function<void()> handler) { name##_handler_ = std::move(handler); } \
  void invoke_##name() const {                                             \
    if (name##_handler_) name##_handler_();                                \
  }                                                                        \
  Q_INVOKABLE void name() const { invoke_##name(); }                       \
                                                                           \
 private:                                                                  \
  std::function<void()> name##_handler_;
