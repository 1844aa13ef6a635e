// The front panel in the browser: reads the instrument's state four times a second and sends
// each change as one SCPI line, as a script would.
"use strict";

const TEXTS = JSON.parse(document.getElementById("texts").textContent);
const POLL_MS = 250;
const BUILT_IN = ["SQU", "RAMP", "TRI", "SIN"];
const ESR_BITS = [[128, "PON"], [32, "CME"], [16, "EXE"], [8, "DDE"], [4, "QYE"], [1, "OPC"]];

function text(key, insert) {
  const value = TEXTS[key] || key;
  return insert === undefined ? value : value.replace("%1", insert);
}

async function post(line) {
  const reply = await fetch("/api/scpi", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({line: line}),
  });
  if (!reply.ok)
    throw new Error(reply.status + " " + reply.statusText);
  return reply.json();
}

// Sends a change and shows its effect at once.
async function change(line) {
  try {
    await post(line);
  } catch (e) {
    showUnreachable(true);
  }
  refresh();
}

function showUnreachable(shown) {
  document.getElementById("unreachable").hidden = !shown;
}

function channelSections() {
  return Array.from(document.querySelectorAll("section.channel"));
}

// A radio for each user table the instrument lists, after the built-in ones.
function showTables(section, index, waveforms) {
  const fieldset = section.querySelector("fieldset.waves");
  const wanted = waveforms.filter((name) => !BUILT_IN.includes(name));
  const present = Array.from(fieldset.querySelectorAll("input[data-table]"));
  if (present.map((input) => input.value).join("\n") === wanted.join("\n"))
    return;
  present.forEach((input) => input.parentElement.remove());
  for (const name of wanted) {
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = "radio";
    input.name = "wave" + index;
    input.value = name;
    input.dataset.table = "1";
    label.append(input, " " + name);
    fieldset.append(label);
  }
}

function showChannel(section, index, channel, waveforms) {
  showTables(section, index, waveforms);
  let playing = "OFF";
  if (channel.output)
    playing = channel.function === "ARB" ? channel.table : channel.function;
  for (const input of section.querySelectorAll("fieldset.waves input"))
    input.checked = input.value === playing;
  const entry = section.querySelector("input[name=frequency]");
  if (document.activeElement !== entry && !entry.dataset.edited)
    entry.value = channel.frequency;
  const achieved = section.querySelector("output.achieved");
  achieved.textContent = channel.output ? channel.frequency + " Hz" : "\u2014";
  const output = section.querySelector("output.output");
  output.textContent = text(channel.output ? "output_on" : "output_off");
  output.classList.toggle("on", channel.output);
}

function showStatus(status) {
  const names = ESR_BITS.filter(([bit]) => status.esr & bit).map(([, name]) => name);
  document.getElementById("esr").textContent = status.esr + (names.length ? " (" + names.join(" ") + ")" : "");
  document.getElementById("errors").textContent = text("errors_count", status.errors);
  document.getElementById("module").textContent = text(status.module ? "module_open" : "module_closed");
}

let timer = null;

async function refresh() {
  clearTimeout(timer);
  try {
    const reply = await fetch("/api/state", {cache: "no-store"});
    if (!reply.ok)
      throw new Error(reply.status);
    const state = await reply.json();
    channelSections().forEach((section, index) => showChannel(section, index, state.channels[index], state.waveforms));
    showStatus(state.status);
    showUnreachable(false);
  } catch (e) {
    showUnreachable(true);
  }
  timer = setTimeout(refresh, POLL_MS);
}

function wireChannel(section, index) {
  const n = section.dataset.source;
  section.querySelector("fieldset.waves").addEventListener("change", (event) => {
    const value = event.target.value;
    if (value === "OFF")
      change("OUTP" + n + " OFF");
    else if (event.target.dataset.table)
      change("SOUR" + n + ":FUNC:ARB " + value + ";:SOUR" + n + ":FUNC ARB;:OUTP" + n + " ON");
    else
      change("SOUR" + n + ":FUNC " + value + ";:OUTP" + n + " ON");
  });
  const entry = section.querySelector("input[name=frequency]");
  entry.addEventListener("input", () => { entry.dataset.edited = "1"; });
  section.querySelector("form.frequency").addEventListener("submit", (event) => {
    event.preventDefault();
    const hertz = entry.value.trim();
    delete entry.dataset.edited;
    if (/^[0-9]+(\.[0-9]*)?$/.test(hertz))
      change("SOUR" + n + ":FREQ " + hertz);
  });
}

async function copy(button) {
  const value = button.dataset.copy;
  try {
    await navigator.clipboard.writeText(value);
  } catch (e) {
    // Pages served over plain HTTP from another computer have no clipboard API.
    const area = document.createElement("textarea");
    area.value = value;
    document.body.append(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  }
  button.textContent = text("copied");
  setTimeout(() => { button.textContent = text("copy"); }, 1500);
}

function wireCommand() {
  const form = document.getElementById("command-form");
  const entry = document.getElementById("command-line");
  const answer = document.getElementById("answer");
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    try {
      const reply = await post(entry.value);
      answer.textContent = reply.answered ? reply.response : text("no_answer");
    } catch (e) {
      answer.textContent = text("unreachable");
    }
    refresh();
  });
  document.getElementById("read-errors").addEventListener("click", async () => {
    try {
      const reply = await post("SYST:ERR:ALL?");
      answer.textContent = reply.response;
    } catch (e) {
      answer.textContent = text("unreachable");
    }
    refresh();
  });
}

channelSections().forEach(wireChannel);
document.querySelectorAll("button[data-copy]").forEach((button) => button.addEventListener("click", () => copy(button)));
wireCommand();
refresh();
