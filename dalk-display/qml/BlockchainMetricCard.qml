import QtQuick
import Dalk.Display

// A header (icon, title, optional change badge at the right) at the top
// and one value in large type at the bottom, above `bottom_padding`.
Item {
    id: card
    property string value_text
    property url icon
    property string title
    property bool show_badge: false
    property string badge_text
    property bool badge_positive: false
    property int size: 0
    property real bottom_padding: 16
    implicitHeight: 8 + header.height + value.implicitHeight + bottom_padding

    Item {
        id: header
        objectName: "metric_card_header"
        x: 16
        y: 8
        width: card.width - 32
        height: Math.max(card_title.implicitHeight, badge.item ? badge.item.implicitHeight : 0)
        CardTitle {
            id: card_title
            width: implicitWidth
            height: header.height
            icon: card.icon
            title: card.title
        }
        Loader {
            id: badge
            active: card.show_badge
            x: card_title.width
            width: header.width - card_title.width
            height: header.height
            sourceComponent: ChangeBadge {
                text: card.badge_text
                positive: card.badge_positive
            }
        }
    }
    Text {
        id: value
        objectName: "metric_card_value"
        x: 16
        width: card.width - 32
        height: implicitHeight
        y: Math.max(header.y + header.height, card.height - card.bottom_padding - height)
        text: card.value_text
        font.pixelSize: card.size === 2 ? 48 : 32
        font.weight: 600
        color: "#ffffff"
    }
}
