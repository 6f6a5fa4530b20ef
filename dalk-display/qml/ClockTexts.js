.pragma library

// The next alarm as the clock shows it: in the clock's own time system, the
// 12-hour form with " AM" or " PM" from the alarm's own flag; empty without
// an alarm.
function next_alarm_text(has_next_alarm, next_alarm, clock_is_24_hour) {
    if (!has_next_alarm || !next_alarm) return "";
    if (clock_is_24_hour) return next_alarm.short_time_24;
    return next_alarm.short_time_12 + " " + (next_alarm.is_pm ? "PM" : "AM");
}

// Weight of the clock's numbers for a numbers font style (light 0,
// medium 1, bold 2); `other` for any other value.
function numbers_weight(style, other) {
    if (style === 0) return 400;
    if (style === 1) return 600;
    if (style === 2) return 700;
    return other;
}

// The large time: 24- or 12-hour form, with or without seconds; the
// 12-hour form carries no AM/PM.
function time_text(time, show_seconds) {
    if (!time) return "";
    if (time.is_24_hour) return show_seconds ? time.time_24 : time.short_time_24;
    return show_seconds ? time.time_12 : time.short_time_12;
}
