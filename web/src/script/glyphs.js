// Symbol glyphs. Neither embedded face has "✴", "⟐", "◇", "◆", "⛓", "⧉", "⌁" or "◎", and a
// user's machine may have no font that does, so these are drawn here as inline SVG in a 24-unit
// box scaled to 1 em and painted in the current colour. "×" and "∞" come from the embedded faces.
// Every glyph element keeps its character in data-glyph for inspection and tests.

var SVG_NS = "http://www.w3.org/2000/svg";

// Each entry: the SVG shapes of one glyph, [tag, attributes]; "fill" shapes are painted with
// the text colour, "stroke" shapes are outlined with it.
var DRAWN_GLYPHS = {
    "✴": [["path", { class: "g-fill", d: "M12 1.5 L13.6 8.2 L19.4 4.6 L15.8 10.4 L22.5 12 L15.8 13.6 L19.4 19.4 L13.6 15.8 L12 22.5 L10.4 15.8 L4.6 19.4 L8.2 13.6 L1.5 12 L8.2 10.4 L4.6 4.6 L10.4 8.2 Z" }]],
    "⟐": [["path", { class: "g-stroke", d: "M12 2.5 L21.5 12 L12 21.5 L2.5 12 Z" }], ["circle", { class: "g-fill", cx: "12", cy: "12", r: "1.7" }]],
    "◇": [["path", { class: "g-stroke", d: "M12 2.5 L21.5 12 L12 21.5 L2.5 12 Z" }]],
    "◆": [["path", { class: "g-fill", d: "M12 2.5 L21.5 12 L12 21.5 L2.5 12 Z" }]],
    "⛓": [["rect", { class: "g-stroke", x: "2.2", y: "8.6", width: "11.6", height: "6.8", rx: "3.4", transform: "rotate(-35 8 12)" }],
          ["rect", { class: "g-stroke", x: "10.2", y: "8.6", width: "11.6", height: "6.8", rx: "3.4", transform: "rotate(-35 16 12)" }]],
    "⧉": [["path", { class: "g-stroke", d: "M3.5 3.5 H14.5 V14.5 H3.5 Z M9.5 9.5 H20.5 V20.5 H9.5 Z" }]],
    "⌁": [["path", { class: "g-stroke", d: "M2.5 15.5 L9 15.5 L15 8.5 L21.5 8.5" }]],
    "◎": [["circle", { class: "g-stroke", cx: "12", cy: "12", r: "9.5" }], ["circle", { class: "g-stroke", cx: "12", cy: "12", r: "5" }]],
};

function isDrawnGlyph(ch) {
    return Object.prototype.hasOwnProperty.call(DRAWN_GLYPHS, ch);
}

function svgElement(tag, attributes) {
    var element = document.createElementNS(SVG_NS, tag);
    Object.keys(attributes || {}).forEach(function (name) { element.setAttribute(name, attributes[name]); });
    return element;
}

function drawnGlyph(ch) {
    var svg = svgElement("svg", { class: "kglyph", viewBox: "0 0 24 24", "aria-hidden": "true", focusable: "false" });
    DRAWN_GLYPHS[ch].forEach(function (shape) { svg.appendChild(svgElement(shape[0], shape[1])); });
    return svg;
}

// Shows one glyph in an element, replacing what it held; unchanged glyphs are left alone.
function setGlyph(element, ch) {
    if (!element || element.dataset.glyph === ch)
        return;
    element.dataset.glyph = ch;
    if (isDrawnGlyph(ch)) {
        element.textContent = "";
        element.appendChild(drawnGlyph(ch));
    } else {
        element.textContent = ch;
    }
}

// The markup names its glyphs in data-glyph-src; they are drawn once at start-up.
function initGlyphs(root) {
    Array.prototype.forEach.call((root || document).querySelectorAll("[data-glyph-src]"), function (element) {
        setGlyph(element, element.dataset.glyphSrc);
    });
}
