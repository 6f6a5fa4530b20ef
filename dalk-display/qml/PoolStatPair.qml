import QtQuick
import Dalk.Display

// A grey label and its coloured bold value on one line, each at its natural
// width, `gap` apart (the value first when `value_first`). Both texts are
// as tall as the pair less `padding_top` and keep their line at the top.
Item {
    id: pair
    property string label_text: ""
    property string value_text: ""
    property color value_color: ColorPalette.white
    property bool value_first: false
    property real gap: 8
    property real padding_top: 0
    property real padding_left: 0
    property string label_name: ""
    property string value_name: ""
    implicitWidth: padding_left + label.implicitWidth + gap + value.implicitWidth
    implicitHeight: padding_top + Math.max(label.implicitHeight, value.implicitHeight)

    Text {
        id: label
        objectName: pair.label_name
        x: pair.padding_left + (pair.value_first ? value.implicitWidth + pair.gap : 0)
        y: pair.padding_top
        width: implicitWidth
        height: Math.max(0, pair.height - pair.padding_top)
        text: pair.label_text
        font.pixelSize: 24
        font.weight: 400
        color: ColorPalette.grey_300
        verticalAlignment: Text.AlignTop
    }
    Text {
        id: value
        objectName: pair.value_name
        x: pair.padding_left + (pair.value_first ? 0 : label.implicitWidth + pair.gap)
        y: pair.padding_top
        width: implicitWidth
        height: Math.max(0, pair.height - pair.padding_top)
        text: pair.value_text
        font.pixelSize: 24
        font.weight: 700
        color: pair.value_color
        verticalAlignment: Text.AlignTop
    }
}
