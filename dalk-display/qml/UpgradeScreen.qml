import QtQuick
import Dalk.Display

// The firmware-update layer: one view per ScreenState.upgrade_state. Its
// touch area lies behind the views and takes every touch that reaches it.
Item {
    id: screen
    width: 1280
    height: 480

    MouseArea {
        objectName: "upgrade_touch_blocker"
        anchors.fill: parent
    }

    component UpgradingView: StatusScreenTemplate {
        objectName: "UpgradingView"
        icon: "pictures/tools_icon.svg"
        title: "Updating..."
        message: "Keep the device plugged in and online during update"
    }
    component UpgradeDownloadView: DownloadProgressTemplate {
        objectName: "UpgradeDownloadView"
    }
    component UpgradeFinishedView: StatusScreenTemplate {
        objectName: "UpgradeFinishedView"
        icon: "pictures/check_icon.svg"
        title: "Update Finished"
    }
    component UpgradeFailedView: StatusScreenTemplate {
        objectName: "UpgradeFailedView"
        icon: "pictures/failed_icon.svg"
        title: "Update Failed"
    }

    // In stacking order; the states exclude each other.
    Loader {
        anchors.fill: parent
        active: ScreenState.upgrade_state === 2
        sourceComponent: UpgradingView {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.upgrade_state === 1
        sourceComponent: UpgradeDownloadView {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.upgrade_state === 3
        sourceComponent: UpgradeFinishedView {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.upgrade_state === 4
        sourceComponent: UpgradeFailedView {}
    }
}
