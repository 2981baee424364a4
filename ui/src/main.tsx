import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/cinzel/wght.css';
import './styles/theme.css';
import './styles/frame.css';
import './styles/components.css';
import { startApp } from './app/startApp';

void startApp();
