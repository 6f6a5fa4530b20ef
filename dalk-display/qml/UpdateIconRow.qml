import QtQuick

// The icon row of the update pages: 40 px above an 80 x 80 cell centred
// across the row, 15 px below it. The picture keeps its natural size,
// centred on the cell, and may overhang it (no clipping).
Item {
    id: row
    property url icon

    width: 1280
    height: 40 + 80 + 15

    Item {
        objectName: "icon_cell"
        x: (row.width - 80) / 2
        y: 40
        width: 80
        height: 80
        Image {
            objectName: "icon_picture"
            source: row.icon
            x: (80 - width) / 2
            y: (80 - height) / 2
        }
    }
}
