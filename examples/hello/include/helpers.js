// Helpers for the script's one-line steps.
window.fillIn = async function (id, text) {
  const field = document.getElementById(id);
  field.focus();
  field.value = text;
  await new Promise((resolve) => setTimeout(resolve, 100));
};
