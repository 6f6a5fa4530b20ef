#pragma once
// One local date and time as the UI shows it: numbers, ready-made texts and
// two flags. Both the 12- and 24-hour texts are always filled; the UI picks
// by is_24_hour.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace dalk::time {
struct LocalDateTime;
}

namespace dalk::display::ui {

class DateTimeInfo {
  Q_GADGET
  QML_VALUE_TYPE(dateTimeInfo)
  Q_PROPERTY(int day MEMBER day)
  Q_PROPERTY(int hour_12 MEMBER hour_12)
  Q_PROPERTY(int hour_24 MEMBER hour_24)
  Q_PROPERTY(int minute MEMBER minute)
  Q_PROPERTY(int month MEMBER month)
  Q_PROPERTY(int second MEMBER second)
  Q_PROPERTY(int year MEMBER year)
  Q_PROPERTY(QString date_text MEMBER date_text)
  Q_PROPERTY(QString short_time_12 MEMBER short_time_12)
  Q_PROPERTY(QString short_time_24 MEMBER short_time_24)
  Q_PROPERTY(QString time_12 MEMBER time_12)
  Q_PROPERTY(QString time_24 MEMBER time_24)
  Q_PROPERTY(QString time_zone MEMBER time_zone)
  Q_PROPERTY(QString weekday MEMBER weekday)
  Q_PROPERTY(bool is_24_hour MEMBER is_24_hour)
  Q_PROPERTY(bool is_pm MEMBER is_pm)

 public:
  int day = 0;
  int hour_12 = 0;
  int hour_24 = 0;
  int minute = 0;
  int month = 0;
  int second = 0;
  int year = 0;
  QString date_text;
  QString short_time_12;
  QString short_time_24;
  QString time_12;
  QString time_24;
  QString time_zone;
  QString weekday;
  bool is_24_hour = false;
  bool is_pm = false;

  // The wall-clock time of `local` (its zone's offset already applied).
  static DateTimeInfo from_local_time(const dalk::time::LocalDateTime& local, QString time_zone,
                                      bool is_24_hour);

  friend bool operator==(const DateTimeInfo&, const DateTimeInfo&) = default;
};

}  // namespace dalk::display::ui
