import QtQuick
import Dalk.Display

// The card behind a pool section in the large and full overviews.
Rectangle {
    color: "#161616"
    border.width: 1
    border.color: "#262626"
    radius: 8
}
