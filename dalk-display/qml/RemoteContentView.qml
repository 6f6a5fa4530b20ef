import QtQuick
import Dalk.Display

// A fetched picture stretched over the whole slot and, while there is no
// picture or a load is under way or has failed, a dark panel with a short
// white message over it (a picture shown earlier stays dimmed beneath).
// The remote image and remote widget views differ only in two texts.
Rectangle {
    id: view
    // A row's remote content: `has_image` and `state` (0 empty, 1 invalid
    // configuration, 2 loading, 3 image, 4 failed to load, 5 unexpected
    // error); the picture is the widget's picture named `picture_name`.
    property var content: null
    property string picture_name
    property string scene_id
    property string widget_id
    property string loading_text
    property string failed_title
    readonly property int status: content ? content.state : 0
    readonly property bool has_image: content ? content.has_image : false
    color: "#000000"

    component RemotePicture: WidgetPicture {
        objectName: "RemotePicture"
        smooth_scaling: true
    }

    // Title above "Please check widget configuration", centred as one block.
    component TwoTextStatusView: Item {
        property alias title: title_text.text
        Column {
            id: column
            width: parent.width
            y: Math.max(0, (parent.height - height) * 0.5)
            spacing: 8
            Text {
                id: title_text
                objectName: "status_title"
                width: column.width
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 20
                font.weight: 700
                color: "#ffffff"
            }
            Text {
                objectName: "status_subtitle"
                width: column.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Please check widget configuration"
                font.pixelSize: 16
                font.weight: 400
                color: "#ffffff"
            }
        }
    }

    // One line at its natural size in the middle of the view.
    component OneTextStatusView: Text {
        objectName: "status_text"
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 20
        font.weight: 700
        color: "#ffffff"
    }

    component RemoteStatusPanel: Item {
        id: panel
        objectName: "RemoteStatusPanel"
        property int status: 0
        property string loading_text
        property string failed_title
        Rectangle {
            objectName: "status_backdrop"
            anchors.fill: parent
            color: "#000000"
            opacity: 0.8
        }
        Loader {
            active: panel.status === 1
            anchors.fill: parent
            sourceComponent: TwoTextStatusView {
                objectName: "InvalidConfigurationView"
                title: "Invalid configuration"
            }
        }
        Loader {
            active: panel.status === 2
            x: (panel.width - width) * 0.5
            y: (panel.height - height) * 0.5
            sourceComponent: OneTextStatusView {
                objectName: "LoadingView"
                text: panel.loading_text
            }
        }
        Loader {
            active: panel.status === 4
            anchors.fill: parent
            sourceComponent: TwoTextStatusView {
                objectName: "LoadFailedView"
                title: panel.failed_title
            }
        }
        Loader {
            active: panel.status === 5
            x: (panel.width - width) * 0.5
            y: (panel.height - height) * 0.5
            sourceComponent: OneTextStatusView {
                objectName: "UnexpectedErrorView"
                text: "Unexpected error"
            }
        }
    }

    // The picture test reads only the image and the panel test only the
    // state, so an old picture stays under a later status.
    Loader {
        active: view.has_image
        anchors.fill: parent
        sourceComponent: RemotePicture {
            scene_id: view.scene_id
            widget_id: view.widget_id
            name: view.picture_name
        }
    }
    Loader {
        active: view.status !== 0 && view.status !== 3
        anchors.fill: parent
        sourceComponent: RemoteStatusPanel {
            status: view.status
            loading_text: view.loading_text
            failed_title: view.failed_title
        }
    }
}
