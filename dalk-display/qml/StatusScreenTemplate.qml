import QtQuick

// The firmware-update status page: an 80 px icon, a bold title and a grey
// message in one column centred on black. The icon row is always 135 px
// high, so an empty message never moves the icon or the title.
Rectangle {
    id: page
    property url icon
    property string title
    property string message

    width: 1280
    height: 480
    color: "#000000"

    Column {
        objectName: "status_column"
        width: page.width
        y: (page.height - height) / 2
        spacing: 15

        UpdateIconRow {
            icon: page.icon
        }
        Text {
            objectName: "status_title"
            width: page.width
            text: page.title
            color: "#FFFFFF"
            font.pixelSize: 24
            font.weight: 700
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            objectName: "status_message"
            width: page.width
            text: page.message
            color: "#8D8D8D"
            font.pixelSize: 18
            font.weight: 400
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
