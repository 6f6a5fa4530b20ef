import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The small big-chart layout: the header, the 5-minute hashrate on one
// line, and the hashrate chart at its natural size centred in the rest.
// Height left over goes in equal shares to the hashrate line and the chart
// area; when height is short only the chart area gives it up.
Item {
    id: face
    property poolWidgetData pool_record
    // The key of the widget's pictures.
    property string scene_id
    property string widget_id
    readonly property var heights: BoxLayout.stretch([
        { minimum: hashrate_pair.implicitHeight, natural: hashrate_pair.implicitHeight, maximum: Infinity },
        { minimum: 0, natural: chart_image.implicitHeight, maximum: Infinity }
    ], height - header.height)

    PoolWidgetHeader {
        id: header
        objectName: "PoolWidgetHeader"
        width: face.width
        height: implicitHeight
        title_font_size: 20
        padding_left: 16
        top_offset: 8
    }
    PoolStatPair {
        id: hashrate_pair
        objectName: "hashrate_pair"
        y: header.height
        width: face.width
        height: face.heights[0]
        padding_left: 16
        label_name: "hashrate_label"
        label_text: "5m HR (" + face.pool_record.current_hashrate_unit + "):"
        value_name: "hashrate_value"
        value_text: face.pool_record.current_hashrate_text
        value_color: ColorPalette.violet_500
    }
    Item {
        id: chart_area
        objectName: "chart_area"
        y: hashrate_pair.y + hashrate_pair.height
        width: face.width
        height: face.heights[1]
        WidgetPicture {
            id: chart_image
            objectName: "chart_image"
            scene_id: face.scene_id
            widget_id: face.widget_id
            name: "hashrate_chart_big_small"
            width: implicitWidth
            height: implicitHeight
            x: (chart_area.width - width) * 0.5
            y: (chart_area.height - height) * 0.5
        }
    }
}
