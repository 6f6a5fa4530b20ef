import QtQuick
import Dalk.Display

// The small face: the difficulty panel over 60 % of the height, a centred
// separator 90 % wide, and the hash price card taking the rest.
Item {
    id: face
    property int size: 0
    DifficultyView {
        id: difficulty
        objectName: "DifficultyView"
        width: face.width
        height: face.height * 0.6
        size: face.size
        difficulty_text: DifficultyInfo.difficulty_text
        adjustment_a_text: DifficultyInfo.adjustment_a_text
        adjustment_a_up: DifficultyInfo.adjustment_a_up
    }
    Rectangle {
        id: separator
        objectName: "small_separator"
        x: face.width * 0.05
        y: difficulty.height
        width: face.width * 0.9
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
    }
}
