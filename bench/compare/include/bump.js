window.bumped = (window.bumped || 0) + 1;
document.title = 'bumped ' + window.bumped;
