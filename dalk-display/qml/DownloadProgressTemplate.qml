import QtQuick
import Dalk.Display

// The firmware download page: tools icon, status line, a thin progress bar
// and the size line, following DownloadProgressState as it is written.
Rectangle {
    id: page
    width: 1280
    height: 480
    color: "#000000"

    Column {
        objectName: "download_column"
        width: page.width
        y: (page.height - height) / 2
        spacing: 15

        UpdateIconRow {
            icon: "pictures/tools_icon.svg"
        }
        Text {
            objectName: "download_status"
            width: page.width
            text: DownloadProgressState.status_text
            color: "#FFFFFF"
            font.pixelSize: 18
            font.weight: 400
            horizontalAlignment: Text.AlignHCenter
        }
        // 10 % in from the left, 80 % wide; rail and fill in the light
        // colours, which the device's platform always reports.
        Item {
            width: page.width
            height: 7
            Item {
                objectName: "download_bar"
                x: page.width * 0.1
                width: page.width * 0.8
                height: 7
                clip: true
                Rectangle {
                    y: 3
                    width: parent.width
                    height: 1
                    radius: 1
                    color: "#73000000"
                }
                Rectangle {
                    objectName: "download_bar_fill"
                    height: 7
                    radius: 3
                    color: "#005FB8"
                    // Clamped; a value that is not a number fills nothing.
                    width: {
                        const p = DownloadProgressState.progress;
                        return parent.width * (p > 0 ? Math.min(1, p) : 0);
                    }
                }
            }
        }
        Text {
            objectName: "download_size"
            width: page.width
            text: DownloadProgressState.size_text
            color: "#8D8D8D"
            font.pixelSize: 18
            font.weight: 400
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
