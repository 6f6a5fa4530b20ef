import QtQuick
import "SceneIndex.js" as SceneIndex

// Advances the current scene after the scene's cycle duration. Every change
// of the index, whoever made it, gives the newly current scene a full
// period: the advance timer stops and starts afresh one event-loop turn
// later.
Item {
    id: cycler
    width: 0
    height: 0
    property real cycle_duration: 0
    property int current_index: 0
    property int count: 0
    property bool restarting: false
    // Asks the owner to make `index` current; the index itself is only
    // followed here, never written, so the owner's binding stays intact.
    signal advance(int index)
    // `enabled` of the item is the switch: interactive, allowed, switched on
    // and no swipe in progress.

    onCurrent_indexChanged: {
        if (!enabled) return;
        restarting = true;
        restart_timer.running = true;
    }

    Timer {
        id: advance_timer
        objectName: "advance_timer"
        // At least a second; a duration longer than the timer holds (2^31 - 1
        // ms, about 24.8 days) stops there instead of wrapping negative.
        interval: Math.min(Math.max(cycler.cycle_duration, 1000), 2147483647)
        repeat: true
        running: !cycler.restarting && cycler.enabled && cycler.count > 1
        onTriggered: cycler.advance(SceneIndex.wrap(cycler.current_index + 1, cycler.count))
    }
    Timer {
        id: restart_timer
        objectName: "restart_timer"
        interval: 0
        running: false
        onTriggered: {
            cycler.restarting = false;
            running = false;
        }
    }

}
