import QtQuick
import Dalk.Display
import "ClockTexts.js" as ClockTexts

// Round analog face: dial, hands placed so their pivots meet the dial
// centre, hubs, and the optional time zone, day of month and next alarm.
// The hands arrive rotated; nothing here turns anything.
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
    readonly property real dial_side: big ? 390 : 195
    width: size === 0 ? 320 : (size === 3 ? 1280 : 640)
    height: big ? 440 : 220

    Item {
        id: dial_box
        objectName: "round_dial_box"
        x: (face.width - face.dial_side) / 2
        y: (face.height - face.dial_side) / 2
        width: face.dial_side
        height: face.dial_side
        readonly property real side: face.dial_side
        readonly property real k: face.k

        Image {
            objectName: "round_dial"
            x: face.big ? 0 : -2.5
            y: face.big ? 0 : -2.5
            source: face.big ? "pictures/round_dial_large.svg" : "pictures/round_dial_small.svg"
        }
        Text {
            objectName: "round_timezone"
            visible: face.settings ? face.settings.show_timezone : false
            x: (dial_box.side - width) / 2
            y: face.size === 2 ? 112 : (face.size === 3 ? 104 : 53)
            text: face.time ? face.time.time_zone : ""
            font.pixelSize: face.big ? 24 : 16
            font.weight: 400
            color: "#A8A8A8"
        }
        Rectangle {
            objectName: "round_date_circle"
            visible: face.big && (face.settings ? face.settings.show_date : false)
            x: 165
            y: 250
            width: 60
            height: 60
            radius: 30
            color: "transparent"
            border.width: 1
            border.color: "#262626"
            Text {
                objectName: "round_day"
                x: (60 - width) / 2
                y: (60 - height) / 2
                text: face.time ? String(face.time.day) : ""
                font.pixelSize: 24
                font.weight: 400
                color: "#A8A8A8"
            }
        }
        Item {
            objectName: "round_next_alarm_row"
            visible: face.size === 3 && AlarmScreenState.has_next_alarm
            x: face.time && face.time.is_24_hour ? -130 : -145
            y: 178
            width: 390
            height: 390
            Image {
                x: 0
                y: 5
                width: 24
                height: 24
                sourceSize: Qt.size(24, 24)
                source: "pictures/alarm_clock_icon_light.svg"
            }
            Text {
                objectName: "round_next_alarm"
                x: 32
                width: 358
                height: 390
                text: ClockTexts.next_alarm_text(AlarmScreenState.has_next_alarm, AlarmScreenState.next_alarm,
                                                 face.time ? face.time.is_24_hour : false)
                font.pixelSize: 24
                font.weight: 400
                color: "#A8A8A8"
            }
        }
        WidgetPicture {
            objectName: "round_hour_hand"
            x: (dial_box.side - dial_box.k * 290) / 2
            y: dial_box.k * 74
            width: dial_box.k * 290
            height: width
            smooth_scaling: true
            scene_id: face.scene_id
            widget_id: face.widget_id
            name: "hour_hand_round"
        }
        WidgetPicture {
            objectName: "round_minute_hand"
            x: (dial_box.side - dial_box.k * 400) / 2
            y: x
            width: dial_box.k * 400
            height: width
            smooth_scaling: true
            scene_id: face.scene_id
            widget_id: face.widget_id
            name: "minute_hand_round"
        }
        Image {
            x: dial_box.k * 168
            y: x
            width: dial_box.k * 54
            height: width
            sourceSize: Qt.size(width, height)
            source: "pictures/hub_cap.svg"
        }
        Loader {
            objectName: "round_seconds"
            active: face.settings ? face.settings.show_seconds : false
            sourceComponent: Item {
                WidgetPicture {
                    objectName: "round_second_hand"
                    x: (dial_box.side - dial_box.k * 398) / 2
                    y: x
                    width: dial_box.k * 398
                    height: width
                    smooth_scaling: true
                    scene_id: face.scene_id
                    widget_id: face.widget_id
                    name: "second_hand_round"
                }
                Image {
                    x: dial_box.k * 187
                    y: x
                    width: dial_box.k * 16
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: "pictures/seconds_hub.svg"
                }
            }
        }
        Image {
            x: dial_box.k * 191
            y: x
            width: dial_box.k * 8
            height: width
            sourceSize: Qt.size(width, height)
            source: "pictures/centre_dot.svg"
        }
        Image {
            x: dial_box.k * 190
            y: x
            width: dial_box.k * 10
            height: width
            sourceSize: Qt.size(width, height)
            source: "pictures/centre_circle.svg"
        }
    }
}
