import QtQuick
import Dalk.Display

// One control group of the panel, top to bottom: its round buttons, a 24 px
// gap, the value line in a 31 px cell and the label line in the rest. The
// panel lays the groups out from the sizes the group reports.
Item {
    id: group
    default property alias buttons: buttons_row.data
    property string value_text
    property string label_text
    // A single button is centred in the group; two sit at its left edge.
    property bool centre_buttons: false
    // A fixed width of the value cell at the group's left edge; -1 gives it
    // the group's width.
    property real value_cell_width: -1

    readonly property real minimum_width: Math.max(buttons_row.width,
        value_cell_width >= 0 ? value_cell_width : Math.ceil(value_line.implicitWidth),
        Math.ceil(label_line.implicitWidth))
    readonly property real maximum_width: Math.max(minimum_width,
        Math.min(centre_buttons ? Infinity : buttons_row.width, value_cell_width >= 0 ? value_cell_width : Infinity))

    Row {
        id: buttons_row
        objectName: "buttons_row"
        x: group.centre_buttons ? (group.width - width) / 2 : 0
        y: 0
        height: 112
        spacing: 12
    }
    Item {
        objectName: "value_cell"
        y: 136
        width: group.value_cell_width >= 0 ? group.value_cell_width : group.width
        height: 31
        Text {
            id: value_line
            objectName: "value_line"
            x: (parent.width - implicitWidth) / 2
            y: (31 - implicitHeight) / 2
            text: group.value_text
            horizontalAlignment: Text.AlignHCenter
            color: "#FFFFFF"
            font.pixelSize: 24
            font.weight: 700
        }
    }
    Item {
        objectName: "label_cell"
        y: 167
        width: group.width
        height: Math.max(group.height - 167, 0)
        Text {
            id: label_line
            objectName: "label_line"
            x: (parent.width - implicitWidth) / 2
            y: (parent.height - implicitHeight) / 2
            text: group.label_text
            color: "#8D8D8D"
            font.pixelSize: 24
        }
    }
}
