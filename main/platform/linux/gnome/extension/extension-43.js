// The extension as GNOME Shell 43 and 44 load it: a script of the shell's own
// module system, whose init() makes the extension.
'use strict';

const { Clutter, Gio, GLib, Meta } = imports.gi;
const Main = imports.ui.main;
const Keyboard = imports.ui.status.keyboard;

// @service

class Extension {
    enable() {
        this._service = new Service();
    }

    disable() {
        this._service?.destroy();
        this._service = null;
    }
}

function init() {
    return new Extension();
}
