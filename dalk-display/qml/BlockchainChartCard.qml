import QtQuick
import Dalk.Display

// A metric card with a chart below its value: header (icon, title and, at
// every size but small, a change badge), the value, then the widget's chart
// picture, unscaled. Rows are 8 px apart inside 16 px side, 8 px top and
// 16 px bottom padding; the header and the value share the spare height
// equally, the chart's row is exactly the picture's height.
Item {
    id: card
    property string value_text
    property url icon
    property string title
    property string badge_text
    property bool badge_positive: false
    property bool show_period: false
    property int size: 0
    // The chart picture's key.
    property string scene_id
    property string widget_id
    property string chart_name

    readonly property real chart_width: size === 3 ? 375 : (size === 2 ? 605 : 0)
    readonly property real chart_height: size === 3 ? 95 : (size === 2 ? 70 : 0)
    readonly property real header_natural: Math.max(card_title.implicitHeight,
                                                    badge.item ? badge.item.implicitHeight : 0)
    implicitHeight: 8 + header_natural + 8 + value.implicitHeight + 8 + chart_height + 16
    // Spare (or missing) height, split between the header and the value.
    readonly property real share: (height - implicitHeight) / 2

    Item {
        id: header
        objectName: "chart_card_header"
        x: 16
        y: 8
        width: card.width - 32
        height: Math.max(0, card.header_natural + card.share)
        CardTitle {
            id: card_title
            width: implicitWidth
            height: header.height
            icon: card.icon
            title: card.title
        }
        Loader {
            id: badge
            active: card.size !== 0
            x: card_title.width
            width: header.width - card_title.width
            height: header.height
            sourceComponent: ChangeBadge {
                objectName: "TrendChartChangeBadge"
                text: card.badge_text
                positive: card.badge_positive
                show_period: card.show_period
            }
        }
    }
    Text {
        id: value
        objectName: "chart_card_value"
        x: 16
        y: header.y + header.height + 8
        width: card.width - 32
        height: Math.max(0, implicitHeight + card.share)
        text: card.value_text
        font.pixelSize: card.size === 2 ? 48 : 32
        font.weight: 600
        color: "#ffffff"
    }
    WidgetPicture {
        objectName: "chart_card_chart"
        x: 16
        y: value.y + value.height + 8
        width: card.chart_width
        height: card.chart_height
        scene_id: card.scene_id
        widget_id: card.widget_id
        name: card.chart_name
    }
}
