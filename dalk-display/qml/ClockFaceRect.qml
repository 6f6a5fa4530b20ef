import QtQuick
import Dalk.Display
import "ClockTexts.js" as ClockTexts

// Rectangular analog face: radial marks along the slot's border, the four
// dial numbers, the hands placed so their pivots meet the centre, hubs, and
// the optional time zone, date and next alarm.
Item {
    id: face
    property int size: 0
    property var settings: null
    property var time: null
    // The key of the hand pictures.
    property string scene_id
    property string widget_id

    readonly property bool big: size === 2 || size === 3
    readonly property real k: big ? 1 : 0.5
    width: size === 0 ? 320 : (size === 3 ? 1280 : 640)
    height: big ? 440 : 220
    readonly property int number_size: [24, 24, 40, 64][size] ?? 24
    readonly property int margin_v: [40, 35, 80, 59][size] ?? 40
    readonly property int margin_h: [50, 50, 90, 105][size] ?? 50
    readonly property int number_weight: ClockTexts.numbers_weight(settings ? settings.numbers_font_style : 0, 400)
    readonly property bool full: size === 3

    Image {
        objectName: "rect_dial"
        x: (face.width - width) / 2
        y: (face.height - height) / 2
        source: ["pictures/rect_dial_small.svg", "pictures/rect_dial_medium.svg", "pictures/rect_dial_large.svg",
                 "pictures/rect_dial_full.svg"][face.size] ?? "pictures/rect_dial_small.svg"
    }
    component DialNumber: Text {
        font.pixelSize: face.number_size
        font.weight: face.number_weight
        color: "#FFFFFF"
    }
    DialNumber {
        objectName: "rect_number_12"
        text: "12"
        x: (face.width - width) / 2
        y: face.margin_v
    }
    DialNumber {
        objectName: "rect_number_3"
        text: "3"
        x: face.width - width - face.margin_h
        y: (face.height - height) / 2
    }
    DialNumber {
        objectName: "rect_number_6"
        text: "6"
        x: (face.width - width) / 2
        y: face.height - height - face.margin_v
    }
    DialNumber {
        objectName: "rect_number_9"
        text: "9"
        x: face.margin_h
        y: (face.height - height) / 2
    }
    Text {
        objectName: "rect_date"
        visible: face.full && (face.settings ? face.settings.show_date : false)
        x: 870
        y: (440 - height) / 2
        text: face.time ? face.time.weekday + " " + face.time.day : ""
        font.pixelSize: 40
        font.weight: 400
        verticalAlignment: Text.AlignVCenter
        color: "#A8A8A8"
    }
    Text {
        objectName: "rect_timezone"
        visible: face.settings ? face.settings.show_timezone : false
        x: (face.width - width) / 2
        y: [130, 130, 270, 265][face.size] ?? 130
        text: face.time ? face.time.time_zone : ""
        font.pixelSize: face.big ? 24 : 16
        font.weight: 400
        color: "#A8A8A8"
    }
    Item {
        objectName: "rect_next_alarm_row"
        visible: face.full && AlarmScreenState.has_next_alarm
        x: 250
        y: 195
        width: face.width
        height: face.height
        Image {
            x: 0
            y: 9
            width: 36
            height: 36
            source: "pictures/alarm_clock_icon.svg"
        }
        Text {
            objectName: "rect_next_alarm"
            x: 42
            width: parent.width - 42
            height: parent.height
            text: ClockTexts.next_alarm_text(AlarmScreenState.has_next_alarm, AlarmScreenState.next_alarm,
                                             face.time ? face.time.is_24_hour : false)
            font.pixelSize: 40
            font.weight: 400
            color: "#6F6F6F"
        }
    }
    WidgetPicture {
        objectName: "rect_hour_hand"
        x: (face.width - face.k * 299) / 2
        y: face.k * 95
        width: face.k * 299
        height: width
        smooth_scaling: true
        scene_id: face.scene_id
        widget_id: face.widget_id
        name: "hour_hand_rect"
    }
    WidgetPicture {
        objectName: "rect_minute_hand"
        x: (face.width - face.k * 486) / 2
        y: 2
        width: face.k * 486
        height: width
        smooth_scaling: true
        scene_id: face.scene_id
        widget_id: face.widget_id
        name: "minute_hand_rect"
    }
    Image {
        x: face.width / 2 - face.k * 27
        y: face.height / 2 - face.k * 27
        width: face.k * 54
        height: width
        sourceSize: Qt.size(width, height)
        source: "pictures/hub_cap.svg"
    }
    Loader {
        objectName: "rect_seconds"
        active: face.settings ? face.settings.show_seconds : false
        sourceComponent: Item {
            WidgetPicture {
                objectName: "rect_second_hand"
                x: (face.width - face.k * 439) / 2
                y: face.big ? 4 : 2
                width: face.k * 439
                height: width
                smooth_scaling: true
                scene_id: face.scene_id
                widget_id: face.widget_id
                name: "second_hand_rect"
            }
            Image {
                x: face.width / 2 - face.k * 8
                y: face.height / 2 - face.k * 8
                width: face.k * 16
                height: width
                sourceSize: Qt.size(width, height)
                source: "pictures/seconds_hub.svg"
            }
        }
    }
    Image {
        x: face.width / 2 - face.k * 4
        y: face.height / 2 - face.k * 4
        width: face.k * 8
        height: width
        sourceSize: Qt.size(width, height)
        source: "pictures/centre_dot.svg"
    }
    Image {
        x: face.width / 2 - face.k * 5
        y: face.height / 2 - face.k * 5
        width: face.k * 10
        height: width
        sourceSize: Qt.size(width, height)
        source: "pictures/centre_circle.svg"
    }
}
