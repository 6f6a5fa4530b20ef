import QtQuick
import Dalk.Display
import "ClockTexts.js" as ClockTexts

// Digital face: the full-size layout (date, time zone, large time with its
// AM/PM marker, next alarm) or, below full size, one centred column of time
// zone, time and AM/PM line.
Item {
    id: face
    property int size: 0
    property var settings: null
    property var time: null

    readonly property string time_text: ClockTexts.time_text(time, settings ? settings.show_seconds : false)
    readonly property real content_width: size === 0 ? 320 : (size === 3 ? 1280 : 640)
    readonly property int time_weight: ClockTexts.numbers_weight(settings ? settings.numbers_font_style : 0, 700)
    readonly property bool is_24_hour: time ? time.is_24_hour : false
    readonly property bool is_pm: time ? time.is_pm : false
    width: content_width
    height: size === 2 || size === 3 ? 480 : 240

    Loader {
        objectName: "digital_full_loader"
        active: face.size === 3
        sourceComponent: DigitalFullLayout {}
    }
    Loader {
        objectName: "digital_compact_loader"
        active: face.size !== 3
        sourceComponent: DigitalCompactLayout {}
    }

    // Full size: three rows sharing the height, each with its natural height
    // and a third of what is left.
    component DigitalFullLayout: Item {
        id: full
        objectName: "digital_full"
        width: face.content_width
        height: 480
        readonly property real third: face.content_width / 3
        readonly property real top_natural: 32 + Math.max(date_label.implicitHeight, timezone_label.implicitHeight,
                                                          temperature_label.implicitHeight)
        readonly property real time_natural: Math.max(Math.ceil(time_label.implicitHeight),
                                                      am_pm.item ? Math.ceil(am_pm.item.implicitHeight) : 0)
        readonly property real alarm_natural: Math.max(alarm_icon.active ? 36 : 0,
                                                       Math.ceil(next_alarm_label.implicitHeight)) + 20
        readonly property real share: Math.max(0, (height - top_natural - time_natural - alarm_natural) / 3)
        readonly property real r1: top_natural + share
        readonly property real r2: time_natural + share
        readonly property real r3: alarm_natural + share

        Text {
            id: date_label
            objectName: "digital_date"
            visible: face.settings ? face.settings.show_date : false
            x: 32
            y: 32
            width: full.third - 32
            height: full.r1 - 32
            text: face.time ? face.time.weekday + " " + face.time.day + ", " + face.time.year : ""
            font.pixelSize: 32
            font.weight: 400
            color: "#6F6F6F"
        }
        Text {
            id: timezone_label
            objectName: "digital_timezone"
            visible: face.settings ? face.settings.show_timezone : false
            x: full.third
            y: 32
            width: full.third
            height: full.r1 - 32
            horizontalAlignment: Text.AlignHCenter
            text: face.time ? face.time.time_zone : ""
            font.pixelSize: 32
            font.weight: 400
            color: "#6F6F6F"
        }
        // A placeholder the row is laid out with; never drawn.
        Text {
            id: temperature_label
            visible: false
            x: 2 * full.third
            y: 32
            width: full.third - 32
            height: full.r1 - 32
            horizontalAlignment: Text.AlignRight
            text: "29°C"
            font.pixelSize: 32
            color: "#6F6F6F"
        }

        // The time stays centred on the face whether or not the AM/PM column
        // holds a marker: 228 px on each side of it.
        readonly property real time_width: Math.ceil(time_label.implicitWidth)
        readonly property real time_row_x: Math.max(0, (width - 456 - time_width) / 2)
        Text {
            id: time_label
            objectName: "digital_time"
            x: full.time_row_x + 228
            y: full.r1
            width: full.time_width
            height: full.r2
            text: face.time_text
            font.family: "Orvane Tavlo Sans"
            font.pixelSize: 200
            font.weight: face.time_weight
            color: "#FFFFFF"
        }
        Loader {
            id: am_pm
            objectName: "am_pm_marker_loader"
            active: !face.is_24_hour
            x: full.time_row_x + 228 + full.time_width + 25
            y: full.r1
            width: 203
            height: full.r2
            sourceComponent: Text {
                objectName: "am_pm_marker"
                text: face.is_pm ? "PM" : "AM"
                font.pixelSize: 32
                font.weight: 400
                color: "#6F6F6F"
                verticalAlignment: Text.AlignVCenter
            }
        }

        // Icon and next-alarm text centred together, 8 px apart.
        readonly property real alarm_text_width: Math.ceil(next_alarm_label.implicitWidth)
        readonly property real alarm_group_x: alarm_icon.active ? (width - 36 - 8 - alarm_text_width) / 2
                                                                : (width - alarm_text_width) / 2
        Loader {
            id: alarm_icon
            objectName: "next_alarm_icon_loader"
            active: AlarmScreenState.has_next_alarm
            x: full.alarm_group_x
            y: full.r1 + full.r2
            width: 36
            height: full.r3 - 20
            sourceComponent: Image {
                objectName: "next_alarm_icon"
                source: "pictures/alarm_clock_icon.svg"
                fillMode: Image.PreserveAspectFit
            }
        }
        Text {
            id: next_alarm_label
            objectName: "digital_next_alarm"
            x: alarm_icon.active ? full.alarm_group_x + 36 + 8 : full.alarm_group_x
            y: full.r1 + full.r2
            width: full.alarm_text_width
            height: full.r3 - 20
            verticalAlignment: Text.AlignVCenter
            text: ClockTexts.next_alarm_text(AlarmScreenState.has_next_alarm, AlarmScreenState.next_alarm,
                                             face.is_24_hour)
            font.pixelSize: 40
            font.weight: 400
            color: "#6F6F6F"
        }
    }

    // Below full size: one column of three rows between equal top and bottom
    // paddings; hidden lines keep their rows, so the time never moves.
    component DigitalCompactLayout: Item {
        id: compact
        objectName: "digital_compact"
        width: face.size === 0 ? 320 : 640
        height: face.size === 2 ? 480 : 240
        readonly property int padding: [31, 20, 90][face.size] ?? 31
        readonly property int small_font: face.size === 2 ? 32 : 24
        readonly property real column_width: Math.max(face.content_width, Math.ceil(zone_line.implicitWidth),
                                                       Math.ceil(time_line.implicitWidth),
                                                       Math.ceil(am_pm_line.implicitWidth))
        readonly property real h0: Math.ceil(zone_line.implicitHeight)
        readonly property real h1: Math.ceil(time_line.implicitHeight)
        readonly property real h2: Math.ceil(am_pm_line.implicitHeight)
        readonly property real share: Math.max(0, (height - 2 * padding - h0 - h1 - h2) / 3)

        Text {
            id: zone_line
            objectName: "compact_timezone"
            visible: face.settings ? face.settings.show_timezone : false
            y: compact.padding
            width: compact.column_width
            height: compact.h0 + compact.share
            horizontalAlignment: Text.AlignHCenter
            text: face.time ? face.time.time_zone : ""
            font.pixelSize: compact.small_font
            font.weight: 400
            color: "#6F6F6F"
        }
        Text {
            id: time_line
            objectName: "compact_time"
            y: zone_line.y + zone_line.height
            width: compact.column_width
            height: compact.h1 + compact.share
            horizontalAlignment: Text.AlignHCenter
            text: face.time_text
            font.pixelSize: [64, 96, 120][face.size] ?? 64
            font.weight: face.time_weight
            color: "#FFFFFF"
        }
        Text {
            id: am_pm_line
            objectName: "compact_am_pm"
            visible: !face.is_24_hour
            y: time_line.y + time_line.height
            width: compact.column_width
            height: compact.h2 + compact.share
            horizontalAlignment: Text.AlignHCenter
            text: face.is_pm ? "PM" : "AM"
            font.pixelSize: compact.small_font
            font.weight: 400
            color: "#6F6F6F"
        }
    }
}
