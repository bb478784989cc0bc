import { describe, expect, it } from "vitest";
import { slugify, type SlugOptions } from "./slug";

const TELUGU = /[a-z0-9\u0C00-\u0C7F]/u;

describe("slugs", () => {
  it.each<[string, SlugOptions, string]>([
    ["My CRM App!", {}, "my-crm-app"],
    ["  --Hello,   World--  ", {}, "hello-world"],
    ["Café Déjà Vu", {}, "cafe-deja-vu"],
    ["", {}, "item"],
    ["!!!", { fallback: "zem-project" }, "zem-project"],
    [".", {}, "item"],
    ["..", {}, "item"],
    ["../../etc/passwd", {}, "etc-passwd"],
    ["..\\..\\boot.ini", { keep: /[a-z0-9.]/ }, "boot.ini"],
    ["...", { keep: /[a-z0-9.]/ }, "item"],
    ["..-..", { keep: /[a-z0-9.]/ }, "item"],
    [".hidden", { keep: /[a-z0-9.]/ }, "hidden"],
    ["a/b\\c\u0000d", { keep: /[^]/u }, "a-b-c-d"],
    ["తెలుగు పాట 2", { keep: TELUGU }, "తెలుగు-పాట-2"],
    ["తెలుగు", {}, "item"],
    ["Build a todo app, please", { separator: "_", dropOthers: true, lowerCase: false, maxLength: 12 }, "Build_a_todo"],
    ["what's new?", { separator: "_", dropOthers: true }, "whats_new"],
    ["?!", { separator: "_", dropOthers: true, fallback: "Draft_Plan", lowerCase: false }, "Draft_Plan"],
    ["abcdef-ghij", { maxLength: 7 }, "abcdef"],
    ["😀😀😀", { keep: /[^]/u, maxLength: 2 }, "😀😀"],
    ["x", { separator: "/" }, "x"],
    ["a b", { separator: "/" }, "a-b"],
    ["", { fallback: ".." }, "item"],
    ["", { fallback: "../up" }, "up"],
  ])("%j with %j → %j", (text, options, slug) => expect(slugify(text, options)).toBe(slug));
});
