import QtQuick
import Dalk.Display

// The title line of every pool widget: the pool's logo, "Orvane Pool" and,
// when asked, the account's name in parentheses. Cells are packed from the
// left; the remaining width stays empty.
Item {
    id: header
    property string account_name
    property bool show_account_name: false
    property real padding_left: 0
    property real top_offset: 16
    property real title_font_size: 24
    readonly property real text_height: height - top_offset - 16

    implicitWidth: padding_left + 24 + 8 + title.implicitWidth
                   + (account_loader.item ? 8 + account_loader.item.implicitWidth : 0)
    implicitHeight: top_offset + 16 + Math.max(24, title.implicitHeight,
                                               account_loader.item ? account_loader.item.implicitHeight : 0)

    Image {
        objectName: "pool_logo"
        x: header.padding_left
        y: header.top_offset
        width: 24
        height: 24
        sourceSize: Qt.size(24, 24)
        source: "pictures/pool_logo.svg"
    }
    Text {
        id: title
        objectName: "pool_title"
        x: header.padding_left + 32
        y: header.top_offset
        width: implicitWidth
        height: header.text_height
        text: "Orvane Pool"
        font.pixelSize: header.title_font_size
        font.weight: 600
        color: ColorPalette.white
        verticalAlignment: Text.AlignTop
    }
    Loader {
        id: account_loader
        active: header.show_account_name
        x: title.x + title.width + 8
        y: header.top_offset
        sourceComponent: Text {
            objectName: "pool_account_label"
            width: implicitWidth
            height: header.text_height
            text: "(" + header.account_name + ")"
            font.pixelSize: header.title_font_size
            font.weight: 400
            color: ColorPalette.grey_300
            verticalAlignment: Text.AlignTop
        }
    }
}
