import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// The network difficulty: title, current figure, one-year chart and the
// estimated next adjustment. Rows are spread space-between inside 16 px
// side, 8 px top and 16 px bottom padding; the chart counts as a row even
// when it is 0 x 0.
Item {
    id: panel
    property int size: 0
    property string difficulty_text
    // The chart picture's key; faces without a chart leave the name empty.
    property string scene_id
    property string widget_id
    property string chart_name
    property string adjustment_a_text
    property bool adjustment_a_up: false
    property string adjustment_date_text
    property string adjustment_b_text
    property bool adjustment_b_up: false
    property string adjustment_eta_text

    readonly property real inner_width: width - 32
    // The rows in order; the previous-adjustment line and the divider only
    // above the small size.
    readonly property var rows: size !== 0 ? [title_row, value_row, chart, prev_row, divider, next_row]
                                           : [title_row, value_row, chart, next_row]
    readonly property real gap: BoxLayout.space_between_gap(rows.map(row => row.height), height, 8, 16)

    CardTitle {
        id: title_row
        objectName: "difficulty_title"
        x: 16
        y: 8
        width: panel.inner_width
        height: implicitHeight
        icon: "pictures/pickaxe_icon.svg"
        title: "Bitcoin Difficulty"
    }
    Item {
        id: value_row
        x: 16
        y: title_row.y + title_row.height + panel.gap
        width: panel.inner_width
        // "1 year" is never taller than the figure; the row follows the figure.
        height: figure.implicitHeight
        Text {
            id: figure
            objectName: "difficulty_figure"
            height: value_row.height
            text: panel.difficulty_text
            font.pixelSize: panel.size === 2 ? 48 : 32
            font.weight: 600
            color: "#ffffff"
        }
        Loader {
            id: timeframe
            active: panel.size > 1
            x: value_row.width - width
            sourceComponent: Text {
                objectName: "TimeframeLabel"
                text: "1 year"
                height: value_row.height
                font.pixelSize: 24
                font.weight: 400
                color: "#a8a8a8"
            }
        }
    }
    WidgetPicture {
        id: chart
        objectName: "difficulty_chart"
        scene_id: panel.scene_id
        widget_id: panel.widget_id
        name: panel.chart_name
        x: 16
        y: value_row.y + value_row.height + panel.gap
        width: panel.size === 2 ? 605 : (panel.size === 3 ? 375 : 0)
        height: panel.size === 2 ? 70 : (panel.size === 3 ? 95 : 0)
    }
    Loader {
        id: prev_row
        active: panel.size !== 0
        x: 16
        y: chart.y + chart.height + panel.gap
        width: panel.inner_width
        height: item ? item.implicitHeight : 0
        sourceComponent: Item {
            id: prev_line
            objectName: "PrevAdjustRow"
            // The detail text is never larger than the label.
            implicitHeight: Math.max(prev_label.implicitHeight, prev_badge.implicitHeight)
            Text {
                id: prev_label
                height: prev_line.height
                text: "Prev Adjust"
                font.pixelSize: 24
                font.weight: 400
                color: "#a8a8a8"
            }
            Loader {
                id: prev_detail
                active: panel.size > 1
                x: prev_label.implicitWidth + (prev_line.width - prev_label.implicitWidth - width - 105) / 2
                sourceComponent: Text {
                    objectName: "PrevAdjustDetailText"
                    text: panel.adjustment_eta_text
                    height: prev_line.height
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: panel.size === 3 ? 16 : 24
                    font.weight: 400
                    color: "#a8a8a8"
                }
            }
            ChangeBadge {
                id: prev_badge
                objectName: "prev_adjust_badge"
                x: prev_line.width - 105
                width: 105
                height: prev_line.height
                text: panel.adjustment_b_text
                positive: panel.adjustment_b_up
            }
        }
    }
    Loader {
        id: divider
        active: panel.size !== 0
        x: 16
        y: prev_row.y + prev_row.height + panel.gap
        width: panel.inner_width
        height: active ? 1 : 0
        sourceComponent: Rectangle {
            objectName: "DifficultyDivider"
            color: "transparent"
            border.width: 1
            border.color: "#262626"
        }
    }
    Item {
        id: next_row
        x: 16
        y: panel.height - 16 - height
        width: panel.inner_width
        // The date text is never larger than the label.
        height: Math.max(next_label.implicitHeight, next_badge.implicitHeight)
        Text {
            id: next_label
            objectName: "next_adjust_label"
            height: next_row.height
            text: "Next Adjust"
            font.pixelSize: panel.size === 0 ? 16 : 24
            font.weight: 400
            color: "#a8a8a8"
        }
        Loader {
            id: next_date
            active: panel.size > 1
            // Space-between with three cells: the date sits midway.
            x: BoxLayout.space_between([next_label.implicitWidth, width, 105], next_row.width, 0, 0)[1]
            sourceComponent: Text {
                objectName: "NextAdjustDateText"
                text: panel.adjustment_date_text
                height: next_row.height
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: panel.size === 3 ? 16 : 24
                font.weight: 400
                color: "#a8a8a8"
            }
        }
        ChangeBadge {
            id: next_badge
            objectName: "next_adjust_badge"
            x: next_row.width - 105
            width: 105
            height: next_row.height
            text: panel.adjustment_a_text
            positive: panel.adjustment_a_up
        }
    }
}
