import QtQuick

// A horizontal swipe: it starts once the finger has moved 10 px further
// sideways than up or down in an allowed direction, follows the finger
// while it moves, and reports `swiped` when the finger is lifted. `cancel`
// drops a gesture in progress without the report.
MouseArea {
    id: area
    property bool left_allowed: true
    property bool right_allowed: true
    property point pressed_position: Qt.point(0, 0)
    property point current_position: Qt.point(0, 0)
    property bool swiping: false
    property bool cancelled: false
    signal swiped()

    readonly property real start_distance: 10

    function cancel() {
        if (!pressed) return;
        cancelled = true;
        swiping = false;
    }

    onPressed: mouse => {
        pressed_position = Qt.point(mouse.x, mouse.y);
        current_position = pressed_position;
        cancelled = false;
        swiping = false;
    }
    onPositionChanged: mouse => {
        if (cancelled) return;
        current_position = Qt.point(mouse.x, mouse.y);
        if (swiping) return;
        const dx = mouse.x - pressed_position.x;
        const dy = mouse.y - pressed_position.y;
        if (Math.abs(dx) < start_distance || Math.abs(dx) <= Math.abs(dy)) return;
        if ((dx < 0 && left_allowed) || (dx > 0 && right_allowed)) swiping = true;
    }
    onReleased: mouse => {
        const was_swiping = swiping && !cancelled;
        if (!cancelled) current_position = Qt.point(mouse.x, mouse.y);
        swiping = false;
        if (was_swiping) swiped();
    }
    onCanceled: {
        cancelled = true;
        swiping = false;
    }
}
