import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The labels of the time scale, earliest first, spread between the row's
// paddings: the first starts at the left padding, the last ends at the
// right one, equal gaps between; a single label stays at the start. Each
// label is as wide as its text and as tall as the row.
Item {
    id: row
    property var labels: []
    property string label_name: ""
    property real padding_left: 0
    property real padding_right: 0
    readonly property int count: repeater.count
    readonly property var positions: {
        const widths = [];
        for (let i = 0; i < repeater.count; ++i) {
            const label = repeater.itemAt(i);
            widths.push(label ? label.implicitWidth : 0);
        }
        return BoxLayout.space_between(widths, width, padding_left, padding_right);
    }

    Repeater {
        id: repeater
        model: row.labels
        Text {
            required property int index
            required property string modelData
            objectName: row.label_name
            x: index < row.positions.length ? row.positions[index] : 0
            width: implicitWidth
            height: row.height
            text: modelData
            font.pixelSize: 24
            font.weight: 400
            color: ColorPalette.grey_300
            verticalAlignment: Text.AlignTop
        }
    }
}
