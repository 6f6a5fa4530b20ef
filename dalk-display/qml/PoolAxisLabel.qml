import QtQuick
import Dalk.Display

// One label of a pool chart's scales: 24 px grey text, its line at the top.
Text {
    font.pixelSize: 24
    font.weight: 400
    color: ColorPalette.grey_300
    verticalAlignment: Text.AlignTop
}
