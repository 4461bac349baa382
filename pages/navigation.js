// The page does not navigate by itself: a navigation the reader did not start (a document's
// meta refresh, say) is cancelled, so a document cannot send the reader on to an HTML file of
// the served directory, whose scripts would run with this server's origin. Links the reader
// follows and moves within the page go ahead.
if (window.navigation) {
  window.navigation.addEventListener("navigate", function (event) {
    if (event.cancelable && !event.userInitiated && !event.destination.sameDocument) {
      event.preventDefault();
    }
  });
}
