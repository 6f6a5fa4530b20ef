.pragma library

// (index) mod count as a non-negative remainder, as an integer.
function wrap(index, count) {
    let r = index % count;
    if (r < 0) r += Math.abs(count);
    return Math.trunc(r);
}

// At the end of a swipe: a move of more than a quarter of the width to the
// right shows the previous scene, to the left the next one; anything less
// keeps the current scene.
function decide(layout, swipe, width) {
    const pressed = swipe.pressed_position.x;
    const now = swipe.current_position.x;
    if (pressed + width * 0.25 < now) layout.previous_scene();
    else if (pressed - width * 0.25 > now) layout.next_scene();
}
