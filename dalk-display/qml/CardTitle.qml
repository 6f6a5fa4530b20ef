import QtQuick
import Dalk.Display

// A panel's title line: a 24 px icon, then the grey title 12 px after it.
Item {
    id: card_title
    property url icon
    property string title
    implicitWidth: 24 + 12 + title_text.implicitWidth
    implicitHeight: Math.max(24, title_text.implicitHeight)
    Image {
        objectName: "card_title_icon"
        source: card_title.icon
        width: 24
        height: 24
        // Larger icons (the 32 px Bitcoin disc) are drawn into the 24 px box.
        sourceSize: Qt.size(24, 24)
    }
    Text {
        id: title_text
        objectName: "card_title_text"
        x: 36
        height: card_title.height
        text: card_title.title
        font.pixelSize: 24
        font.weight: 600
        color: "#a8a8a8"
    }
}
