import QtQuick
import Dalk.Display

// The medium face: the difficulty panel in the left half, a short vertical
// line, and the hash price card above the BTC price card.
Item {
    id: face
    property int size: 1
    DifficultyView {
        objectName: "DifficultyView"
        width: face.width * 0.5
        height: face.height
        size: face.size
        difficulty_text: DifficultyInfo.difficulty_text
        adjustment_a_text: DifficultyInfo.adjustment_a_text
        adjustment_a_up: DifficultyInfo.adjustment_a_up
        adjustment_b_text: DifficultyInfo.adjustment_b_text
        adjustment_b_up: DifficultyInfo.adjustment_b_up
    }
    Rectangle {
        objectName: "medium_vertical_divider"
        x: face.width * 0.5
        y: face.height * 0.03
        width: 1
        height: face.height * 0.94
        color: "transparent"
        border.width: 1
        border.color: "#262626"
    }
    Item {
        id: column
        objectName: "medium_card_column"
        x: face.width * 0.5 + 1
        width: face.width - x
        height: face.height
        // Both cards grow alike from their own heights into what is left
        // beside the 1 px line between them.
        readonly property real extra: (height - 1 - hash_card.implicitHeight - price_card.implicitHeight) / 2
        BlockchainMetricCard {
            id: hash_card
            objectName: "hash_price_card"
            width: column.width
            height: implicitHeight + column.extra
            size: face.size
            title: "Hash Price"
            icon: "pictures/hash_price_icon.svg"
            value_text: HashrateInfo.hash_price_text
        }
        Rectangle {
            objectName: "medium_horizontal_divider"
            y: hash_card.height
            width: column.width
            height: 1
            color: "transparent"
            border.width: 1
            border.color: "#262626"
        }
        BlockchainMetricCard {
            id: price_card
            objectName: "btc_price_card"
            y: hash_card.height + 1
            width: column.width
            height: column.height - y
            size: face.size
            title: "BTC-USD"
            icon: "pictures/bitcoin_logo.svg"
            value_text: BtcPriceInfo.price_text + " USD"
            show_badge: true
            badge_text: BtcPriceInfo.change_text
            badge_positive: BtcPriceInfo.change_positive
        }
    }
}
