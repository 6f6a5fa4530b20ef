.pragma library

// Sizes of the children of a box laid out with stretch along its axis:
// every child starts at its natural size; free space is shared equally among
// the children that can still grow (never past a child's maximum), and a
// shortage is taken equally from the children that can still shrink (never
// below a child's minimum). `items` are {minimum, natural, maximum}.
function stretch(items, length) {
    const sizes = items.map(item => item.natural);
    let rest = length - sizes.reduce((a, b) => a + b, 0);
    const grow = rest > 0;
    const limit = i => grow ? items[i].maximum : items[i].minimum;
    while (Math.abs(rest) > 1e-9) {
        const open = [];
        for (let i = 0; i < sizes.length; ++i) {
            if (grow ? sizes[i] < limit(i) : sizes[i] > limit(i)) open.push(i);
        }
        if (open.length === 0) break;
        const share = rest / open.length;
        for (const i of open) {
            const room = limit(i) - sizes[i];
            const step = grow ? Math.min(share, room) : Math.max(share, room);
            sizes[i] += step;
            rest -= step;
        }
    }
    return sizes;
}

// Start positions of children of the given sizes, after a start margin and
// with fixed spacing between neighbours.
function positions(sizes, margin, spacing) {
    const at = [];
    let x = margin;
    for (const size of sizes) {
        at.push(x);
        x += size + spacing;
    }
    return at;
}
