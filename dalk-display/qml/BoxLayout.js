.pragma library

// Box-layout arithmetic that every view shares: stretched children, fixed
// spacing and space-between.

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

// The gap between neighbours in a box whose children keep their sizes and
// spread out: the length left after the paddings and the sizes, split
// equally; none when they do not fit or there is only one child.
function space_between_gap(sizes, length, pad_start, pad_end) {
    const free = length - pad_start - pad_end - sizes.reduce((a, b) => a + b, 0);
    return sizes.length > 1 && free > 0 ? free / (sizes.length - 1) : 0;
}

// Start positions in such a box: the first child at the start padding, the
// last ending at the end padding, equal gaps between. Children that do not
// fit lie one after another.
function space_between(sizes, length, pad_start, pad_end) {
    return positions(sizes, pad_start, space_between_gap(sizes, length, pad_start, pad_end));
}
