// Scroll, entrance and pointer effects for any web page that includes this
// file and zem-animations.css. Effects are chosen by class names in the page.
(function () {
  "use strict";

  var PARALLAX = { "parallax-slow": 0.15, "parallax-mid": 0.3, "parallax-fast": 0.5 };
  var ENTRANCE = ".fade-up, .fade-left, .fade-right, .scale-up";
  var HOVERABLE = "a, button, .magnetic, .tilt-card";

  function ZemAnimations(doc, win) {
    this.doc = doc || document;
    this.win = win || window;
    this.pointer = { x: 0, y: 0 };
    this.ring = { x: 0, y: 0 };
    this.wireParallax();
    this.wireEntrance();
    this.wireCursor();
    this.wireMagnetic();
    this.wireTilt();
  }

  ZemAnimations.prototype.wireParallax = function () {
    var doc = this.doc;
    var win = this.win;
    var apply = function () {
      var y = win.scrollY || win.pageYOffset || 0;
      Object.keys(PARALLAX).forEach(function (cls) {
        var list = doc.getElementsByClassName(cls);
        for (var i = 0; i < list.length; i++) {
          list[i].style.transition = "transform 0.1s linear";
          list[i].style.transform = "translateY(" + y * PARALLAX[cls] + "px)";
        }
      });
    };
    win.addEventListener("scroll", apply, { passive: true });
  };

  // The class is added the first time an element shows and never removed.
  ZemAnimations.prototype.wireEntrance = function () {
    var items = this.doc.querySelectorAll(ENTRANCE);
    if (!("IntersectionObserver" in this.win)) {
      for (var i = 0; i < items.length; i++) items[i].classList.add("visible");
      return;
    }
    var observer = new this.win.IntersectionObserver(
      function (entries) {
        entries.forEach(function (entry) {
          if (entry.isIntersecting) {
            entry.target.classList.add("visible");
            observer.unobserve(entry.target);
          }
        });
      },
      { threshold: 0.1 },
    );
    for (var j = 0; j < items.length; j++) observer.observe(items[j]);
    this.entranceObserver = observer;
  };

  ZemAnimations.prototype.wireCursor = function () {
    var self = this;
    var doc = this.doc;
    var dot = doc.createElement("div");
    var ring = doc.createElement("div");
    dot.className = "zem-cursor-dot";
    ring.className = "zem-cursor-ring";
    doc.body.appendChild(dot);
    doc.body.appendChild(ring);
    this.dot = dot;
    this.ringEl = ring;
    doc.addEventListener("pointermove", function (e) {
      self.pointer.x = e.clientX;
      self.pointer.y = e.clientY;
      dot.style.transform = "translate(" + (e.clientX - 4) + "px, " + (e.clientY - 4) + "px)";
      var over = e.target && e.target.closest ? e.target.closest(HOVERABLE) : null;
      dot.classList.toggle("hover", !!over);
      ring.classList.toggle("hover", !!over);
    });
    var frame = function () {
      self.ring.x += (self.pointer.x - self.ring.x) * 0.16;
      self.ring.y += (self.pointer.y - self.ring.y) * 0.16;
      ring.style.transform = "translate(" + (self.ring.x - 20) + "px, " + (self.ring.y - 20) + "px)";
      self.win.requestAnimationFrame(frame);
    };
    this.win.requestAnimationFrame(frame);
  };

  ZemAnimations.prototype.wireMagnetic = function () {
    var items = this.doc.querySelectorAll(".magnetic");
    for (var i = 0; i < items.length; i++) {
      (function (el) {
        el.style.transition = "transform 0.25s";
        el.addEventListener("pointermove", function (e) {
          var r = el.getBoundingClientRect();
          var dx = (e.clientX - (r.left + r.width / 2)) * 0.22;
          var dy = (e.clientY - (r.top + r.height / 2)) * 0.22;
          el.style.transform = "translate(" + dx + "px, " + dy + "px)";
        });
        el.addEventListener("pointerleave", function () {
          el.style.transform = "";
        });
      })(items[i]);
    }
  };

  ZemAnimations.prototype.wireTilt = function () {
    var items = this.doc.querySelectorAll(".tilt-card");
    for (var i = 0; i < items.length; i++) {
      (function (el) {
        el.addEventListener("pointermove", function (e) {
          var r = el.getBoundingClientRect();
          var x = ((e.clientX - r.left) / (r.width || 1) - 0.5) * 14;
          var y = ((e.clientY - r.top) / (r.height || 1) - 0.5) * 14;
          el.style.transform = "perspective(800px) rotateX(" + -y + "deg) rotateY(" + x + "deg)";
        });
        el.addEventListener("pointerleave", function () {
          el.style.transform = "";
        });
      })(items[i]);
    }
  };

  // Types each text, holds it 1.2 s, deletes it at twice the speed, then
  // moves on to the next, round and round.
  ZemAnimations.prototype.typewriter = function (el, texts, speed) {
    var win = this.win;
    var list = [].concat(texts || []);
    var step = speed || 80;
    var index = 0;
    var shown = 0;
    var deleting = false;
    if (!el || !list.length) return;
    var tick = function () {
      var text = String(list[index]);
      if (!deleting) {
        shown++;
        el.textContent = text.slice(0, shown);
        if (shown >= text.length) {
          deleting = true;
          return win.setTimeout(tick, 1200);
        }
        return win.setTimeout(tick, step);
      }
      shown--;
      el.textContent = text.slice(0, Math.max(0, shown));
      if (shown <= 0) {
        deleting = false;
        index = (index + 1) % list.length;
      }
      return win.setTimeout(tick, step / 2);
    };
    tick();
  };

  ZemAnimations.prototype.countUp = function (el, target, duration) {
    var win = this.win;
    var total = duration || 1800;
    var start = null;
    var frame = function (now) {
      if (start === null) start = now;
      var progress = Math.min(1, (now - start) / total);
      var eased = 1 - Math.pow(1 - progress, 3);
      el.textContent = Math.round(eased * target).toLocaleString();
      if (progress < 1) win.requestAnimationFrame(frame);
    };
    win.requestAnimationFrame(frame);
  };

  window.ZemAnimations = ZemAnimations;
  var boot = function () {
    window.zemAnimations = new ZemAnimations(document, window);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", boot);
  else boot();
})();
