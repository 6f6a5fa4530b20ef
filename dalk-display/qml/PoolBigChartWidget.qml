import QtQuick
import Dalk.Display

// The big-chart style of the pool widget: a black face of the widget's size
// centred on its anchor; its variants are not drawn yet.
Rectangle {
    id: container
    property string scene_id
    property string widget_id
    property var pool_record: null
    property int size: 0
    color: "#000000"
    width: WidgetGeometry.widget_width(size)
    height: WidgetGeometry.widget_height(size)
    x: -width * 0.5
    y: -height * 0.5
}
