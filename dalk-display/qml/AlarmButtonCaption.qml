import QtQuick

// The caption of an alarm-screen button (218 x 68): centred between side
// paddings of 48 px at y 17; a caption wider than the 122 px between the
// paddings starts at 48 and runs into the right padding.
Text {
    x: 48 + Math.max(122 - implicitWidth, 0) / 2
    y: 17
    height: 36
    color: "#FFFFFF"
    font.pixelSize: 24
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
}
