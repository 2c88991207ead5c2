// Highlighting for the two files: the rule file (number lines, the axiom and rules with their
// symbols, parameters and contexts, comments, the closing @) and the map file (its keys, the
// quantities, scales and pitch functions they take, numbers, comments).
import { StreamLanguage, HighlightStyle } from '@codemirror/language';
import { tags } from '@lezer/highlight';

const kMoves = 'FfgZz';
const kTurns = '+-&^<>|%$~';
const kSizes = '\'"!?:;';
const kBranches = '[]{}\\/';

function isNumberLine(text) {
  return /^\s*([0-9]|[+\-.]\s*[0-9])/.test(text);
}

export const ruleLanguage = StreamLanguage.define({
  name: 'tovra-rules',
  startState: () => ({ done: false, numberLine: false, afterSymbol: false, inRule: false }),
  token(stream, state) {
    if (stream.sol()) {
      state.numberLine = !state.done && isNumberLine(stream.string);
      state.afterSymbol = false;
      state.inRule = false;
    }
    if (stream.eatSpace()) return null;
    if (state.done) {
      stream.skipToEnd();
      return 'comment';
    }
    if (stream.peek() === '#') {
      stream.skipToEnd();
      return 'comment';
    }
    if (state.numberLine) {
      if (stream.match(/^[+\-]?[0-9.]+([eE][+\-]?[0-9]+)?/)) return 'number';
      stream.next();
      return null;
    }
    // A parameter directly behind a symbol: "(2.5)", "(-2)" or "2.5".
    if (state.afterSymbol) {
      state.afterSymbol = false;
      if (stream.match(/^\([^)]*\)/) || stream.match(/^[0-9]+(\.[0-9]*)?|^\.[0-9]+/)) return 'number';
    }
    const c = stream.next();
    if (c === '@' && stream.column() === 0) {
      state.done = true;
      return 'meta';
    }
    if (c === '=') {
      state.inRule = true;
      return 'definitionOperator';
    }
    state.afterSymbol = true;
    if (kMoves.includes(c)) return 'keyword';
    if (kTurns.includes(c)) return 'operator';
    if (kSizes.includes(c)) return 'modifier';
    if (kBranches.includes(c)) return 'bracket';
    if (/[A-Za-z]/.test(c)) return 'variableName';
    return 'atom';
  },
  languageData: { commentTokens: { line: '#' } },
});

export const kMapKeys = ['mapnumber', 'tempo', 'transpose', 'pspread', 'dspread', 'vspread', 'pitch', 'duration',
  'velocity', 'volume', 'scale', 'scalefn', 'dmultiplier', 'tstack', 'transposestack', 'fstacks', 'factorstacks',
  'seed', 'randomseed', 'writeparameters'];

export const mapLanguage = StreamLanguage.define({
  name: 'tovra-map',
  startState: () => ({ afterKey: false }),
  token(stream, state) {
    if (stream.sol()) state.afterKey = false;
    if (stream.eatSpace()) return null;
    if (stream.peek() === '#') {
      stream.skipToEnd();
      return 'comment';
    }
    if (!state.afterKey) {
      const word = stream.match(/^[A-Za-z_][A-Za-z0-9_]*/);
      if (word) {
        state.afterKey = true;
        return kMapKeys.includes(word[0].toLowerCase()) ? 'propertyName' : 'invalid';
      }
    }
    if (stream.eat('=')) return 'definitionOperator';
    if (stream.match(/^[+\-]?[0-9.]+([eE][+\-]?[0-9]+)?/)) return 'number';
    if (stream.match(/^[A-Za-z_][A-Za-z0-9_]*/)) return 'atom';
    stream.next();
    return null;
  },
  languageData: { commentTokens: { line: '#' } },
});

export const tovraHighlight = HighlightStyle.define([
  { tag: tags.comment, color: '#7c8490', fontStyle: 'italic' },
  { tag: tags.number, color: '#f58231' },
  { tag: tags.keyword, color: '#42d4f4', fontWeight: 'bold' },
  { tag: tags.operator, color: '#bfef45' },
  { tag: tags.modifier, color: '#fabed4' },
  { tag: tags.bracket, color: '#dcbeff' },
  { tag: tags.variableName, color: '#e6e6e6' },
  { tag: tags.definitionOperator, color: '#ffe119' },
  { tag: tags.meta, color: '#f032e6' },
  { tag: tags.propertyName, color: '#42d4f4' },
  { tag: tags.atom, color: '#aaffc3' },
  { tag: tags.invalid, color: '#ff6b6b', textDecoration: 'underline wavy' },
]);
