import QtQuick
import Dalk.Display
import "BoxLayout.js" as BoxLayout

// Today's reward estimate: the caption, the BTC value in large type and the
// USD value, spread from the top to the bottom padding, always left-aligned.
Item {
    id: section
    property string reward_btc
    property string reward_usd
    property real padding_top: 0
    property real padding_bottom: 0
    property real padding_left: 0
    property real padding_right: 0
    readonly property real inner_width: width - padding_left - padding_right
    readonly property var rows: [caption_label.implicitHeight, value_label.implicitHeight, usd_label.implicitHeight]
    readonly property var row_y: BoxLayout.space_between(rows, height, padding_top, padding_bottom)

    implicitWidth: padding_left + padding_right
                   + Math.max(caption_label.implicitWidth, value_label.implicitWidth, usd_label.implicitWidth)
    implicitHeight: padding_top + padding_bottom + rows[0] + rows[1] + rows[2]

    component RewardText: Text {
        x: section.padding_left
        width: section.inner_width
        font.pixelSize: 24
        font.weight: 400
        color: ColorPalette.grey_300
        verticalAlignment: Text.AlignTop
    }
    RewardText {
        id: caption_label
        objectName: "reward_caption_label"
        y: section.row_y[0]
        height: section.rows[0]
        text: "Today's Reward"
    }
    RewardText {
        id: value_label
        objectName: "reward_btc_label"
        y: section.row_y[1]
        height: section.rows[1]
        text: section.reward_btc
        font.pixelSize: 32
        font.weight: 600
        color: ColorPalette.white
    }
    RewardText {
        id: usd_label
        objectName: "reward_usd_label"
        y: section.row_y[2]
        height: section.rows[2]
        text: section.reward_usd
    }
}
