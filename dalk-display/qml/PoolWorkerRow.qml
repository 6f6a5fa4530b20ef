import QtQuick
import Dalk.Display

// One line of the workers card: a 32 px state picture and the count 8 px
// right of it, both as high as the line's cell.
Item {
    id: row
    property url icon
    property string count
    readonly property alias count_item: count_text
    implicitWidth: 40 + count_text.implicitWidth
    implicitHeight: Math.max(32, count_text.implicitHeight)
    Image {
        objectName: "worker_icon"
        width: 32
        height: row.height
        source: row.icon
        sourceSize: Qt.size(32, 32)
        fillMode: Image.PreserveAspectFit
    }
    Text {
        id: count_text
        objectName: "worker_count"
        x: 40
        width: row.width - 40
        height: row.height
        text: row.count
        font.pixelSize: 32
        font.weight: 600
        color: ColorPalette.white
        verticalAlignment: Text.AlignVCenter
    }
}
