import QtQuick
import Dalk.Display

// The card behind a pool section in the large and full overviews.
Rectangle {
    color: ColorPalette.grey_950
    border.width: 1
    border.color: ColorPalette.grey_800
    radius: 8
}
