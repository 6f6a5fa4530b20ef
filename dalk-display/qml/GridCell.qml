import QtQuick
import Dalk.Display

// One empty cell of the scene grid.
Rectangle {
    objectName: "grid_cell"
    property int row: 0
    property int col: 0
    property int size: 0
    color: "#000000"
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)
    x: col * (WidgetGeometry.widget_width(0) + 4)
    y: row * (WidgetGeometry.widget_height(0) + 4)
}
