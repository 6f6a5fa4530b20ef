import QtQuick
import Dalk.Display

// A 105 x 32 rounded badge with a change text, green when positive and red
// otherwise (also for "--"), right-aligned in its slot; optionally "24h"
// 8 px in front of it.
Item {
    id: badge
    property string text
    property bool positive: false
    property bool show_period: false
    implicitWidth: 105 + (period.item ? period.item.implicitWidth + 8 : 0)
    // The rectangle counts with its text's height, not the 32 px it is drawn at.
    implicitHeight: Math.max(value.implicitHeight, period.item ? period.item.implicitHeight : 0)

    Loader {
        id: period
        active: badge.show_period
        x: box.x - 8 - width
        sourceComponent: Text {
            objectName: "PeriodLabel"
            text: "24h"
            height: badge.height
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 24
            font.weight: 400
            color: "#a8a8a8"
        }
    }
    Rectangle {
        id: box
        objectName: "change_badge_box"
        x: badge.width - 105
        width: 105
        height: 32
        radius: 4
        color: badge.positive ? "#102b19" : "#2b0b0b"
        Text {
            id: value
            objectName: "change_badge_text"
            x: (105 - width) / 2
            y: (32 - height) / 2
            text: badge.text
            font.pixelSize: 24
            font.weight: 600
            color: badge.positive ? "#5adf88" : "#ff8384"
        }
    }
}
