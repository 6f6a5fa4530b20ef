import QtQuick
import Dalk.Display

// The small and large faces: the difficulty panel over the upper part, a
// 1 px line, and the hash price card taking the rest. The large face gives
// the panel more height, its chart and day texts, and draws the line across
// the whole width.
Item {
    id: face
    property int size: 0
    property var record: null
    property string scene_id
    property string widget_id
    readonly property bool large: size === 2
    DifficultyView {
        id: difficulty
        objectName: "DifficultyView"
        width: face.width
        height: face.height * (face.large ? 0.68 : 0.6)
        size: face.size
        difficulty_text: DifficultyInfo.difficulty_text
        scene_id: face.scene_id
        widget_id: face.widget_id
        chart_name: face.large ? "difficulty_chart" : ""
        adjustment_a_text: DifficultyInfo.adjustment_a_text
        adjustment_a_up: DifficultyInfo.adjustment_a_up
        adjustment_date_text: face.large ? DifficultyInfo.adjustment_date_text : ""
        adjustment_b_text: face.large ? DifficultyInfo.adjustment_b_text : ""
        adjustment_b_up: face.large ? DifficultyInfo.adjustment_b_up : false
        adjustment_eta_text: face.large ? DifficultyInfo.adjustment_eta_text : ""
    }
    Rectangle {
        id: separator
        objectName: "stacked_separator"
        x: face.large ? 0 : face.width * 0.05
        y: difficulty.height
        width: face.large ? face.width : face.width * 0.9
        height: 1
        color: "transparent"
        border.width: 1
        border.color: "#262626"
    }
    BlockchainMetricCard {
        objectName: "hash_price_card"
        y: separator.y + 1
        width: face.width
        height: face.height - y
        size: face.size
        title: "Hash Price"
        icon: "pictures/hash_price_icon.svg"
        value_text: HashrateInfo.hash_price_text
        bottom_padding: face.large ? 24 : 16
    }
}
