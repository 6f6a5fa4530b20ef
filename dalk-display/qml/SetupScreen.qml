import QtQuick
import Dalk.Display

// The first-time set-up layer: one step page at a time, chosen by
// ScreenState.setup_state. It lies above everything else and its touch area
// takes every touch, so nothing in the window reacts while set-up runs.
Item {
    id: screen
    width: 1280
    height: 480

    MouseArea {
        objectName: "setup_touch_blocker"
        anchors.fill: parent
    }

    component SetupStepJoinWifi: WifiStatusTemplate {
        objectName: "SetupStepJoinWifi"
        title: "Initial Setup"
        icon: "pictures/setup_picture.svg"
        message: "Start with connecting to Orvane Tavlo WiFi"
        caption: "WiFi SSID"
        value: WifiInfo.ssid
    }
    component SetupStepConnecting: WifiStatusTemplate {
        objectName: "SetupStepConnecting"
        title: "Initial Setup"
        icon: "pictures/wifi_icon.svg"
        message: "Connecting..."
        caption: "WiFi SSID"
        value: WifiInfo.ssid
    }
    component SetupStepConnected: WifiStatusTemplate {
        objectName: "SetupStepConnected"
        title: "Initial Setup"
        icon: "pictures/wifi_icon.svg"
        message: "You're connected"
        caption: "WiFi SSID"
        value: WifiInfo.ssid
    }
    component SetupStepConnectionProblem: WifiStatusTemplate {
        objectName: "SetupStepConnectionProblem"
        title: "Initial Setup"
        icon: "pictures/wifi_problem_icon.svg"
        message: "Problem with connection. Try again please."
        caption: "WiFi SSID"
        value: WifiInfo.ssid
    }
    component SetupStepReady: WifiStatusTemplate {
        objectName: "SetupStepReady"
        title: "Initial Setup"
        icon: "pictures/ready_picture.svg"
        message: "Orvane Tavlo is ready!"
        caption: "Login to continue."
    }
    component SetupStepRestarting: WifiStatusTemplate {
        objectName: "SetupStepRestarting"
        icon: "pictures/restart_picture.svg"
        message: "Problem Occurred. Restarting Orvane Tavlo."
    }
    component SetupStepAccessInfo: AccessInfoTemplate {
        objectName: "SetupStepAccessInfo"
        access_prompt: "Complete the setup by accessing"
    }

    // Step n exists while setup_state is n.
    Loader {
        anchors.fill: parent
        active: ScreenState.setup_state === 1
        sourceComponent: SetupStepJoinWifi {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.setup_state === 2
        sourceComponent: SetupStepConnecting {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.setup_state === 3
        sourceComponent: SetupStepConnected {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.setup_state === 4
        sourceComponent: SetupStepConnectionProblem {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.setup_state === 5
        sourceComponent: SetupStepReady {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.setup_state === 6
        sourceComponent: SetupStepRestarting {}
    }
    Loader {
        anchors.fill: parent
        active: ScreenState.setup_state === 7
        sourceComponent: SetupStepAccessInfo {}
    }
}
