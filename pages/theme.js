// Theme switcher: the stored choice, key "theme", survives reloads. The box is ticked exactly
// when the page is dark.
if (localStorage.getItem("theme") === "light") {
  document.getElementById("themeSwitcher").checked = false;
  document.body.className = "light";
} else {
  document.getElementById("themeSwitcher").checked = true;
}
/* exported switchThemeClick */
function switchThemeClick() {
  var box = document.getElementById("themeSwitcher");
  var theme;
  if (localStorage.getItem("theme") === "light") {
    box.checked = true;
    theme = "dark";
  } else {
    box.checked = false;
    theme = "light";
  }
  localStorage.setItem("theme", theme);
  document.body.className = theme;
}
