import QtQuick
import Dalk.Display

// The payout card's content: the time to the next payout, a bar of the time
// elapsed towards it, and the last payout's amount. Each value follows its
// label without a gap; the bar takes the height the two lines leave.
Item {
    id: panel
    property string next_payout_text
    property string last_payout_text
    property real payout_progress: 0
    property real padding_top: 0
    property real padding_bottom: 0
    property real padding_left: 0
    property real padding_right: 0
    readonly property real inner_width: width - padding_left - padding_right
    readonly property real next_row_height: Math.max(next_label.implicitHeight, next_value.implicitHeight)
    readonly property real last_row_height: Math.max(last_label.implicitHeight, last_value.implicitHeight)

    implicitWidth: padding_left + padding_right
                   + Math.max(next_metrics.advanceWidth + next_value.implicitWidth,
                              last_metrics.advanceWidth + last_value.implicitWidth)
    implicitHeight: padding_top + padding_bottom + next_row_height + last_row_height

    // Label widths with their trailing blank, which a text's own width drops.
    TextMetrics {
        id: next_metrics
        font: next_label.font
        text: next_label.text
    }
    TextMetrics {
        id: last_metrics
        font: last_label.font
        text: last_label.text
    }

    component PayoutText: Text {
        font.pixelSize: 24
        font.weight: 400
        verticalAlignment: Text.AlignTop
    }
    // The track spans the bar; the fill grows from its left end by the
    // percentage, held to the track: an overdue payout (past 100 %) shows a
    // full bar, never one that runs over the neighbouring cards.
    component PayoutProgressBar: Item {
        id: bar
        property real progress: 0
        readonly property real shown_progress: isNaN(progress) ? 0 : Math.min(100, Math.max(0, progress))
        Rectangle {
            objectName: "payout_bar_track"
            y: (bar.height - 8) / 2
            width: bar.width
            height: 8
            radius: 4
            color: ColorPalette.grey_800
        }
        Rectangle {
            objectName: "payout_bar_fill"
            y: (bar.height - 8) / 2
            width: bar.width * bar.shown_progress * 0.01
            height: 8
            radius: 4
            color: ColorPalette.green_500
        }
    }

    Item {
        objectName: "next_payout_row"
        x: panel.padding_left
        y: panel.padding_top
        width: panel.inner_width
        height: panel.next_row_height
        PayoutText {
            id: next_label
            objectName: "next_payout_label"
            height: parent.height
            text: "Next Payout In ~"
            color: ColorPalette.grey_300
        }
        PayoutText {
            id: next_value
            objectName: "next_payout_value"
            x: next_metrics.advanceWidth
            height: parent.height
            text: panel.next_payout_text
            font.weight: 600
            color: ColorPalette.white
        }
    }
    PayoutProgressBar {
        objectName: "PayoutProgressBar"
        x: panel.padding_left
        y: panel.padding_top + panel.next_row_height
        width: panel.inner_width
        height: Math.max(0, panel.height - panel.padding_top - panel.padding_bottom - panel.next_row_height
                         - panel.last_row_height)
        progress: panel.payout_progress
    }
    Item {
        objectName: "last_payout_row"
        x: panel.padding_left
        y: panel.height - panel.padding_bottom - height
        width: panel.inner_width
        height: panel.last_row_height
        PayoutText {
            id: last_label
            objectName: "last_payout_label"
            height: parent.height
            text: "Last Payout: "
            color: ColorPalette.grey_300
        }
        PayoutText {
            id: last_value
            objectName: "last_payout_value"
            x: last_metrics.advanceWidth
            height: parent.height
            text: panel.last_payout_text
            color: ColorPalette.white
        }
    }
}
