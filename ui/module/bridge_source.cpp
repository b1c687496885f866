#include "ui/module/bridge_source.hpp"

namespace korvane::engine {

// The bridge. It is kept apart from the page's globals in one function; the page's
// script gets view, View and self as parameters, so it sees them as globals do.
// __korvane is the one name it leaves on the window, for the launcher's later changes.
// channel is the engine's way to the launcher: an object with postMessage.
extern const std::string_view kBridgeSource = R"JS(
(function (token, pageScript, channel) {
'use strict';
if (window.__korvane)
    return;
const send = (message) => {
    message.token = token;
    channel.postMessage(message);
};

// A script value as the launcher sees it: its type and JavaScript's text of it.
const describe = (value) => {
    let type = 'other';
    if (value === undefined)
        type = 'undefined';
    else if (value === null)
        type = 'null';
    else if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean')
        type = typeof value;
    let text;
    try {
        text = String(value);
    } catch (error) {
        text = Object.prototype.toString.call(value);
    }
    return {type: type, text: text};
};

const root = document.documentElement;
const pathOf = (element) => {
    const path = [];
    for (let node = element; node !== root; node = node.parentElement) {
        if (!node || !node.parentElement)
            return null;
        path.unshift(Array.prototype.indexOf.call(node.parentElement.children, node));
    }
    return path;
};
const at = (path) => {
    let node = root;
    for (const index of path) {
        node = node ? node.children[index] : null;
    }
    return node || null;
};

// Pressing a control must not move the window: the press would never become a click.
const controls = new WeakSet();
const controlSelector = 'button, input, select, textarea, option, a[href], iframe, label, ' +
                        '[contenteditable]';
const isControl = (element) => {
    for (let node = element; node; node = node.parentElement) {
        if (controls.has(node) || (node.matches && node.matches(controlSelector)))
            return true;
    }
    return false;
};

const View = Object.freeze({
    WINDOW_SHOWN: 1,
    WINDOW_MINIMIZED: 2,
    WINDOW_MAXIMIZED: 3,
    WINDOW_HIDDEN: 4,
    WINDOW_FULL_SCREEN: 5,
});
let state = View.WINDOW_SHOWN;
const view = {};
Object.defineProperty(view, 'state', {
    enumerable: true,
    get: () => state,
    set: (value) => {
        state = value;
        send({kind: 'state', value: Number(value)});
    },
});
view.close = () => {
    send({kind: 'close'});
};
const define = (name) => {
    if (Object.prototype.hasOwnProperty.call(view, name))
        return;
    // The launcher answers later, on its own loop: the page gets undefined.
    view[name] = (...args) => {
        send({kind: 'call', name: name, args: args.map(describe)});
        return undefined;
    };
};

const wrappers = new WeakMap();
const wrap = (element) => {
    if (!element)
        return null;
    let wrapper = wrappers.get(element);
    if (wrapper)
        return wrapper;
    let handler = null;
    let listener = null;
    wrapper = {
        get onClick() {
            return handler;
        },
        set onClick(fn) {
            if (listener)
                element.removeEventListener('click', listener);
            handler = fn;
            listener = null;
            if (typeof fn === 'function') {
                listener = (event) => fn.call(wrapper, event);
                element.addEventListener('click', listener);
                controls.add(element);
            }
        },
    };
    wrappers.set(element, wrapper);
    return wrapper;
};
const self = {
    select: (selector) => wrap(document.querySelector(selector)),
};

// A frame from another site takes the pointer itself: a click on it never reaches this
// document. A transparent shield over each frame takes the click instead and hands it to
// the frame element, where the page's and the launcher's handlers wait for it. The shield
// lies over everything, so where the page draws something of its own over the frame (a
// positioned button), the click and the cursor go to that instead: what the
// player sees under the pointer is what takes it.
const layer = document.createElement('div');
layer.setAttribute('style', 'position:absolute;left:0;top:0;width:0;height:0;' +
                                'overflow:visible;z-index:2147483647;');
root.appendChild(layer);
const shields = new Map();
const beneath = (event, frame) => {
    for (const element of document.elementsFromPoint(event.clientX, event.clientY)) {
        if (!layer.contains(element))
            return element === frame || frame.contains(element) ? frame : element;
    }
    return frame;
};
const shieldFor = (frame) => {
    const shield = document.createElement('div');
    shield.setAttribute('style', 'position:absolute;background:transparent;');
    shield.style.cursor = getComputedStyle(frame).cursor;
    controls.add(shield);
    shield.addEventListener('click', (event) => {
        beneath(event, frame).dispatchEvent(new MouseEvent('click', {
            bubbles: true,
            cancelable: true,
            view: window,
            button: event.button,
            clientX: event.clientX,
            clientY: event.clientY,
            screenX: event.screenX,
            screenY: event.screenY,
        }));
    });
    shield.addEventListener('mousemove', (event) => {
        const target = beneath(event, frame);
        const cursor = getComputedStyle(target).cursor;
        shield.style.cursor = cursor === 'auto' && target !== frame ? 'default' : cursor;
    });
    layer.appendChild(shield);
    return shield;
};
const placeShields = () => {
    const frames = new Set(document.querySelectorAll('iframe'));
    for (const [frame, shield] of shields) {
        if (!frames.has(frame)) {
            shield.remove();
            shields.delete(frame);
        }
    }
    for (const frame of frames) {
        let shield = shields.get(frame);
        if (!shield) {
            shield = shieldFor(frame);
            shields.set(frame, shield);
        }
        const box = frame.getBoundingClientRect();
        const shown = box.width > 0 && box.height > 0;
        shield.style.display = shown ? 'block' : 'none';
        shield.style.left = (box.left + window.scrollX) + 'px';
        shield.style.top = (box.top + window.scrollY) + 'px';
        shield.style.width = box.width + 'px';
        shield.style.height = box.height + 'px';
    }
};
let placing = false;
const placeSoon = () => {
    if (placing)
        return;
    placing = true;
    requestAnimationFrame(() => {
        placing = false;
        placeShields();
    });
};
placeShields();
window.addEventListener('resize', placeSoon);
window.addEventListener('load', placeSoon);
new ResizeObserver(placeSoon).observe(root);
new MutationObserver((changes) => {
    if (changes.some((change) => !layer.contains(change.target)))
        placeSoon();
}).observe(root, {attributes: true, childList: true, subtree: true, characterData: true});

// A double-click is one click. Its second click lands on the same button again before
// the launcher's answer to the first has come, or on whatever the first one's handler put
// in place of the button it hid (the stop button that replaces the install button): either
// way it would repeat or undo what the first click did. The window system counts any quick
// second click a few pixels away as a double-click, though: one on another control that
// was there all along (the close button beside the minimise button) is a click of its own.
let lastClicked = null;
window.addEventListener('click', (event) => {
    const first = lastClicked;
    const target = event.target;
    const followUp = event.detail > 1 && first !== null &&
        (first === target || first.contains(target) || target.contains(first) ||
         first.getClientRects().length === 0);
    if (followUp) {
        event.stopImmediatePropagation();
        event.preventDefault();
        return;
    }
    lastClicked = target;
}, true);

// Every click goes to the launcher, which runs the handlers of the target and of its
// ancestors. Bubbling phase, default left alone.
document.addEventListener('click', (event) => {
    // A click on a shield comes again as the frame's own.
    if (event.button !== 0 || layer.contains(event.target))
        return;
    const path = pathOf(event.target);
    if (path)
        send({kind: 'click', path: path});
});
document.addEventListener('input', (event) => {
    const target = event.target;
    const path = target ? pathOf(target) : null;
    if (path && 'value' in target)
        send({kind: 'input', path: path, value: String(target.value)});
}, true);
document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || isControl(event.target))
        return;
    const caption = event.target.closest && event.target.closest('[role="window-caption"]');
    if (!caption)
        return;
    // The window manager takes the pointer from here; no text selection starts under it.
    event.preventDefault();
    send({kind: 'caption'});
});

window.__korvane = Object.freeze({
    // The launcher's word that its functions are defined (see start below).
    start: (functions) => start(functions),
    define: define,
    control: (path) => {
        const element = at(path);
        if (element)
            controls.add(element);
    },
    value: (path, text) => {
        const element = at(path);
        if (!element)
            return;
        if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)
            element.value = text;
        else
            element.textContent = text;
    },
    style: (path, name, value) => {
        const element = at(path);
        if (!element)
            return;
        if (value === '')
            element.style.removeProperty(name);
        else
            element.style.setProperty(name, value);
    },
    html: (path, markup) => {
        const element = at(path);
        if (element)
            element.innerHTML = markup;
    },
    attribute: (path, name, value) => {
        const element = at(path);
        if (element)
            element.setAttribute(name, value);
    },
});

// A frame has been painted once the frame after the one a callback was asked for begins.
const afterPaint = (then) => requestAnimationFrame(() => requestAnimationFrame(then));
// The launcher starts the page once it has defined its functions, so the page's script
// finds view.NAME even at its top level; until then the page is laid out and painted.
let started = false;
const start = (functions) => {
    if (started)
        return;
    started = true;
    functions.forEach(define);
    if (pageScript.trim() !== '') {
        try {
            new Function('view', 'View', 'self', pageScript).call(window, view, View, self);
        } catch (error) {
            console.error('page script: ' + error);
        }
    }
    send({kind: 'ready'});
    afterPaint(() => send({kind: 'painted'}));
    // Frames and pictures that come later may paint where the page was clear before.
    if (document.readyState !== 'complete')
        window.addEventListener('load', () => afterPaint(() => send({kind: 'painted'})));
};
send({kind: 'parsed'});
})
)JS";

} // namespace korvane::engine
