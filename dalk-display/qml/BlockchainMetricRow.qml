import QtQuick
import Dalk.Display

// One line of the full face's metrics column: the grey label flush left and
// the white value flush right, both 24 px and drawn at the line's top. The
// two texts share the spare width equally (neither stretches more).
Item {
    id: line
    property string label
    property string value
    implicitHeight: Math.max(label_text.implicitHeight, value_text.implicitHeight)

    readonly property real spare: width - label_text.implicitWidth - value_text.implicitWidth
    Text {
        id: label_text
        objectName: "metric_row_label"
        x: 0
        width: Math.max(0, implicitWidth + line.spare / 2)
        height: line.height
        text: line.label
        font.pixelSize: 24
        font.weight: 400
        color: "#a8a8a8"
    }
    Text {
        id: value_text
        objectName: "metric_row_value"
        x: label_text.width
        width: Math.max(0, line.width - x)
        height: line.height
        horizontalAlignment: Text.AlignRight
        text: line.value
        font.pixelSize: 24
        font.weight: 600
        color: "#ffffff"
    }
}
